#include "device/http_transport.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/handle.h"
#include "device/endpoint_url.h"

namespace qwibit {
namespace {

using Easy = Handle<CURL, curl_easy_cleanup>;
using Slist = Handle<curl_slist, curl_slist_free_all>;
using Url = Handle<CURLU, curl_url_cleanup>;
using Share = Handle<CURLSH, curl_share_cleanup>;
using X509Handle = Handle<X509, X509_free>;
using MemBio = Handle<BIO, BIO_free>;

// A 2xx body is drained so that its connection stays reusable; past this much
// it is cheaper to drop the connection.
constexpr std::size_t kDrainLimit = 64 * 1024;

// What the callbacks learn about the response under way. With redirects
// followed, every response's header block passes by; only the last counts.
struct Exchange {
  std::size_t bodyLimit = 0;
  long status = 0;
  std::string statusText;
  std::string body;
  std::size_t drained = 0;
  bool inHeaders = false;
  long completeResponses = 0;  // final (non-1xx) header blocks received

  bool success() const { return status >= 200 && status <= 299; }
};

void startResponse(Exchange& ex, std::string_view statusLine) {
  // "HTTP/1.1 401 Unauthorized": everything after the version, as written.
  std::string_view rest;
  if (const std::size_t sp = statusLine.find(' '); sp != std::string_view::npos) {
    rest = statusLine.substr(sp + 1);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  ex.statusText.assign(rest);
  ex.status = 0;
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), ex.status);
  ex.body.clear();
  ex.drained = 0;
  ex.inHeaders = true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (!ex.inHeaders) {
    // Trailer lines after a chunked body also come here; they never start so.
    if (line.starts_with("HTTP/")) startResponse(ex, line);
  } else if (line.empty()) {
    ex.inHeaders = false;
    if (ex.status >= 200) ++ex.completeResponses;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex.success()) {
    ex.drained += n;
    return ex.drained <= kDrainLimit ? n : 0;
  }
  // A short count ends the transfer: nothing past the limit is read.
  const std::size_t room = ex.bodyLimit - ex.body.size();
  ex.body.append(data, std::min(n, room));
  return n <= room ? n : 0;
}

// Counts libcurl's attempts to send one request. libcurl sends a request again
// on a fresh connection when a kept-alive one dies before answering; by then
// the first copy has left and the phone may have acted on it, so a second
// attempt is stopped before it leaves.
struct Attempts {
  int started = 0;
};

int onPrerequest(void* user, char*, char*, int, int) {
  auto& attempts = *static_cast<Attempts*>(user);
  return ++attempts.started == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301 and 302 are repeated as a GET by every common client, and 303 means it.
bool turnsIntoGet(long status, std::string_view method) {
  return (status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD";
}

// "POST" -> "Post", as transport errors name the operation.
std::string operationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::string quoted(std::string_view url) {
  std::string s = "\"";
  s.append(url).append("\"");
  return s;
}

// Scheme, host and port of a URL; handles whose last request went there are
// the likeliest to hold a live connection for it.
std::string_view originOf(std::string_view url) {
  const std::size_t hostStart = url.find("://");
  if (hostStart == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", hostStart + 3));
}

void initLibrary() {
  static const bool ready = [] {
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a write to a
    // peer that closed would otherwise kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)ready;
}

bool isNoProxyWildcard(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::ranges::equal(s.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// What every handle of ours sets, whether it sends a request or only meets
// the phone: errors into `errorText`, no signals, and the proxy settings.
void useCommonOptions(CURL* h, char* errorText, const ProxySettings& proxy) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// A phone's certificate is its own, self-signed: no authority vouches for
// it and no name is checked. Loading the system's authorities would cost
// every handshake milliseconds for nothing. The pin, when given, is checked
// by libcurl once the handshake is done and before the request is written.
void useTls(CURL* h, const char* pin) {
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, pin);
}

// The fingerprint of the first certificate that CURLOPT_CERTINFO gathered:
// the peer's own.
std::optional<Fingerprint> leafFingerprint(CURL* h) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) {
    return std::nullopt;
  }
  for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
    const std::string_view text = field->data;
    if (!text.starts_with("Cert:")) continue;
    const std::string_view pem = text.substr(5);
    MemBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Handle cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return std::nullopt;
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (length <= 0) return std::nullopt;
    const Fingerprint fingerprint = fingerprintOfPublicKey({der, static_cast<std::size_t>(length)});
    OPENSSL_free(der);
    return fingerprint;
  }
  return std::nullopt;
}

}  // namespace

ProxySettings proxyFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  auto firstSet = [&](const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
      if (const char* v = lookup(name); v != nullptr && *v != '\0') return std::string(v);
    }
    return std::string();
  };
  ProxySettings s;
  s.proxy = firstSet("HTTP_PROXY", "http_proxy");
  const std::string noProxy = firstSet("NO_PROXY", "no_proxy");
  if (s.proxy.empty() || isNoProxyWildcard(noProxy)) return {};
  s.noProxy = noProxy;
  if (!s.noProxy.empty()) s.noProxy += ',';
  s.noProxy += "localhost,127.0.0.0/8,::1";
  return s;
}

// Idle handles, newest last. A thread of the pool's own closes the ones idle
// for longer than the limit, so that the phone is not left holding sockets.
struct HttpTransport::Pool {
  using Clock = std::chrono::steady_clock;
  struct Idle {
    Easy handle;
    std::string origin;
    Clock::time_point since;
    std::thread::id user;  // the thread that used it last
  };

  explicit Pool(std::chrono::milliseconds idleTimeout) : idleTimeout(idleTimeout) {}
  ~Pool() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    changed.notify_all();
    if (closer.joinable()) closer.join();
  }

  // A handle that last went to `origin` if one is idle, else another idle
  // one, else a new one joined to `sessions` (which a reset keeps).
  Easy take(std::string_view origin, CURLSH* sessions) {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // This thread's own last handle first: handing handles from thread to
        // thread cost concurrent senders about a third of their throughput.
        const auto self = std::this_thread::get_id();
        auto it = std::find_if(idle.rbegin(), idle.rend(),
                               [&](const Idle& i) { return i.origin == origin && i.user == self; });
        if (it == idle.rend()) {
          it = std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& i) { return i.origin == origin; });
        }
        auto pick = it != idle.rend() ? std::prev(it.base()) : std::prev(idle.end());
        Easy h = std::move(pick->handle);
        idle.erase(pick);
        return h;
      }
    }
    Easy made(curl_easy_init());
    if (made && sessions) curl_easy_setopt(made.get(), CURLOPT_SHARE, sessions);
    return made;
  }

  void give(Easy h, std::string_view origin) {
    // Forgets every option and pointer of the request; keeps the connection.
    curl_easy_reset(h.get());
    Easy evicted;
    std::thread finished;
    {
      std::lock_guard lock(mu);
      if (idle.size() >= kMaxIdle) {
        evicted = std::move(idle.front().handle);
        idle.erase(idle.begin());
      }
      idle.push_back({std::move(h), std::string(origin), Clock::now(), std::this_thread::get_id()});
      // A closer runs only while handles are idle, so that an idle app has no
      // thread; one that runs already times the older handles first and finds
      // this one when it wakes.
      if (!closerRunning) {
        finished = std::move(closer);
        try {
          closer = std::thread([this] { closeExpired(); });
          closerRunning = true;
        } catch (const std::system_error&) {
          // No thread now: the next handle given back tries again.
        }
      }
    }
    if (finished.joinable()) finished.join();  // it has ended or is ending
    // `evicted` closes its connection here, outside the lock.
  }

  void closeExpired() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (idle.empty()) break;
      const Clock::time_point now = Clock::now();
      if (now < idle.front().since + idleTimeout) {
        changed.wait_until(lock, idle.front().since + idleTimeout);
        continue;
      }
      std::vector<Easy> expired;
      while (!idle.empty() && idle.front().since + idleTimeout <= now) {
        expired.push_back(std::move(idle.front().handle));
        idle.erase(idle.begin());
      }
      lock.unlock();
      expired.clear();
      lock.lock();
    }
    closerRunning = false;
  }

  const std::chrono::milliseconds idleTimeout;
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  bool closerRunning = false;
  std::vector<Idle> idle;  // oldest first: handles come back in time order
  std::thread closer;
};

// TLS sessions shared by every handle of the pool, so that a connection
// opened beside another one, or after the last one closed idle, resumes a
// session instead of a full handshake. Made at the first request, and joined
// by every handle when it is made.
struct HttpTransport::TlsSessions {
  CURLSH* get() {
    std::call_once(made, [this] {
      Share s(curl_share_init());
      if (!s || curl_share_setopt(s.get(), CURLSHOPT_LOCKFUNC, lock) != CURLSHE_OK ||
          curl_share_setopt(s.get(), CURLSHOPT_UNLOCKFUNC, unlock) != CURLSHE_OK ||
          curl_share_setopt(s.get(), CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
          curl_share_setopt(s.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        return;  // every connection then makes a full handshake
      }
      share = std::move(s);
    });
    return share.get();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<TlsSessions*>(user)->mutexes[data % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<TlsSessions*>(user)->mutexes[data % CURL_LOCK_DATA_LAST].unlock();
  }

  std::once_flag made;
  std::mutex mutexes[CURL_LOCK_DATA_LAST];
  Share share;
};

HttpTransport::HttpTransport(ProxySettings proxy, std::chrono::milliseconds idleTimeout)
    : proxy_(std::move(proxy)),
      idleTimeout_(idleTimeout),
      sessions_(std::make_unique<TlsSessions>()),
      pool_(std::make_unique<Pool>(idleTimeout)) {}

HttpTransport::~HttpTransport() = default;

namespace {

// Scheme, host and port as libcurl reads them, the port filled in.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of a parsed URL.
std::optional<Origin> originParts(CURLU* u) {
  Origin o;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
                                  std::tuple{CURLUPART_PORT, &o.port, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
    out->assign(value);
    curl_free(value);
  }
  for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::optional<Origin> parseOrigin(const char* url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  return originParts(u.get());
}

}  // namespace

std::expected<HttpResponse, HttpFailure> HttpTransport::send(const HttpRequest& request) {
  // At the first request, not at start: libcurl's start-up loads OpenSSL's
  // tables, memory that a window nobody sends from never needs.
  initLibrary();
  const std::string urlText(request.url);

  Attempts attempts;
  const auto failed = [&](std::string why, bool bodySent) {
    // Made only on failure: a request that succeeds spends nothing on it.
    return std::unexpected(
        HttpFailure{Error(operationName(request.method) + " " + quoted(request.url) + ": " + why), bodySent});
  };

  Url url(curl_url());
  if (!url) return failed(curl_url_strerror(CURLUE_OUT_OF_MEMORY), false);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, urlText.c_str(), 0); rc != CURLUE_OK) {
    const std::string why = curl_url_strerror(rc);
    return std::unexpected(HttpFailure{Error("parse " + quoted(request.url) + ": " + why, Error(why)), false});
  }

  const std::string contentType = "Content-Type: " + std::string(request.contentType);
  Slist headers;
  // "Expect:" and "Accept:" with no value drop libcurl's own defaults.
  for (const char* line : {contentType.c_str(), "Expect:", "Accept:"}) {
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (!head) return failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY), false);
    if (!headers) headers.reset(head);
  }

  const std::string_view poolKey = originOf(request.url);
  Easy easy = pool_->take(poolKey, sessions_->get());
  if (!easy) return failed(curl_easy_strerror(CURLE_FAILED_INIT), false);
  CURL* h = easy.get();
  // Back to the pool on every way out, with its connection for the next one.
  struct GiveBack {
    Pool& pool;
    Easy& easy;
    std::string_view key;
    ~GiveBack() { pool.give(std::move(easy), key); }
  } giveBack{*pool_, easy, poolKey};

  char errorText[CURL_ERROR_SIZE] = "";
  const std::string method(request.method);
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;

  useCommonOptions(h, errorText, proxy_);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each target is checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::ceil<std::chrono::seconds>(idleTimeout_).count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &attempts);
  // Posted from memory, not copied: libcurl then sends a small request's head
  // and body in one write. Every hop repeats the method and the body.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
  if (startsWithNoCase(request.url, kHttpsScheme)) {
    useTls(h, request.pinnedKey.empty() ? nullptr : std::string(request.pinnedKey).c_str());
  }

  std::string hopUrl;  // the URL of a redirect being followed
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failed(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), false);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (hopUrl.empty()) {
      curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    } else {
      curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
      curl_easy_setopt(h, CURLOPT_URL, hopUrl.c_str());
    }
    attempts.started = 0;

    Exchange ex;
    ex.bodyLimit = request.errorBodyLimit;
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    errorText[0] = '\0';
    const CURLcode rc = curl_easy_perform(h);

    // A failure after the response's headers (the body cut short, our own
    // stop at the limit, the time limit while reading) keeps that response:
    // its status decides.
    if (rc != CURLE_OK && ex.completeResponses == 0) {
      if (rc == CURLE_ABORTED_BY_CALLBACK && attempts.started > 1) {
        return failed("连接在请求发出后断开，没有收到回应；请求没有重发", true);
      }
      if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        auto failure = failed(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc), false);
        failure.error().keyMismatch = true;
        return failure;
      }
      // Before the first attempt, nothing of the request has left.
      return failed(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc), attempts.started > 0);
    }

    // Every answer so far was a redirect, so the phone applied nothing; a
    // redirect that is not followed fails as such.
    char* location = nullptr;
    if (isRedirect(ex.status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      if (redirects == kMaxRedirects) return failed("重定向超过 " + std::to_string(kMaxRedirects) + " 次", false);
      // Following it would send a GET without the body, and a 2xx to that
      // (a router's or captive portal's login page) would pass for the
      // request's success.
      if (turnsIntoGet(ex.status, method)) {
        return failed("拒绝把 " + method + " 改成 GET 的重定向: " + ex.statusText + ", Location: " + location, false);
      }
      // Taken only when a redirect comes: most requests never need it.
      const std::optional<Origin> target = parseOrigin(location);
      const std::optional<Origin> origin = originParts(url.get());
      if (!target || !origin || *target != *origin) {
        return failed("拒绝重定向到其他主机或端口: " + std::string(location), false);
      }
      hopUrl = location;
      continue;
    }

    HttpResponse response;
    response.status = ex.status;
    response.statusText = std::move(ex.statusText);
    if (!ex.success()) response.body = std::move(ex.body);
    return response;
  }
}

std::expected<Fingerprint, HttpFailure> HttpTransport::peerKey(const HttpRequest& request) {
  initLibrary();
  const auto failed = [&](std::string why) {
    return std::unexpected(
        HttpFailure{Error(operationName(request.method) + " " + quoted(request.url) + ": " + why), false});
  };
  const std::string urlText(request.url);
  Url url(curl_url());
  if (!url) return failed(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, urlText.c_str(), 0); rc != CURLUE_OK) {
    const std::string why = curl_url_strerror(rc);
    return std::unexpected(HttpFailure{Error("parse " + quoted(request.url) + ": " + why, Error(why)), false});
  }

  // A handle of its own, closed on return: its connection never carries a
  // request, and a full handshake (no session resumed) shows the key itself.
  Easy easy(curl_easy_init());
  if (!easy) return failed(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = easy.get();
  char errorText[CURL_ERROR_SIZE] = "";
  useCommonOptions(h, errorText, proxy_);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(request.timeout.count(), 1)));
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  useTls(h, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    return failed(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
  }
  const std::optional<Fingerprint> fingerprint = leafFingerprint(h);
  if (!fingerprint) return failed("没有读到手机的证书");
  return *fingerprint;
}

}  // namespace qwibit
