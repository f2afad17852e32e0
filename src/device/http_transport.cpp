// Sending one request: implements device/http_transport.h but for peerKey
// (peer_key.cpp).
#include "device/http_transport.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "device/curl_setup.h"
#include "device/endpoint_url.h"
#include "device/handle_pool.h"
#include "device/request_url.h"
#include "device/response_capture.h"
#include "device/tls_sessions.h"

namespace qwibit {
namespace {

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301 and 302 are repeated as a GET by every common client, and 303 means it.
bool turnsIntoGet(long status, std::string_view method) {
  return (status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD";
}

// The request's headers: its content type, and none of libcurl's defaults
// ("Expect:" and "Accept:" with no value drop them). Empty when out of memory.
Slist requestHeaders(std::string_view contentType) {
  const std::string contentTypeLine = "Content-Type: " + std::string(contentType);
  Slist headers;
  for (const char* line : {contentTypeLine.c_str(), "Expect:", "Accept:"}) {
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (!head) return Slist();
    if (!headers) headers.reset(head);
  }
  return headers;
}

// Everything of a request that stays the same from hop to hop. `method`,
// `headers` and `attempts` must outlive the transfer.
void useRequestOptions(CURL* h, const HttpRequest& request, const std::string& method, curl_slist* headers,
                       Attempts& attempts, std::chrono::milliseconds idleTimeout) {
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send, hop by hop, so that each target is checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::ceil<std::chrono::seconds>(idleTimeout).count()));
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
}

// Why the redirect to `location` that answered a request to `url` is not
// followed, or nothing when it may be. Every answer so far was a redirect,
// so the phone applied nothing.
std::optional<std::string> refusedRedirect(const Exchange& ex, const std::string& method, const char* location,
                                           CURLU* url, int redirects) {
  if (redirects == HttpTransport::kMaxRedirects) {
    return "重定向超过 " + std::to_string(HttpTransport::kMaxRedirects) + " 次";
  }
  // Following it would send a GET without the body, and a 2xx to that (a
  // router's or captive portal's login page) would pass for the request's
  // success.
  if (turnsIntoGet(ex.status, method)) {
    return "拒绝把 " + method + " 改成 GET 的重定向: " + ex.statusText + ", Location: " + location;
  }
  // Taken only when a redirect comes: most requests never need it.
  const std::optional<Origin> target = parseOrigin(location);
  const std::optional<Origin> origin = originParts(url);
  if (!target || !origin || *target != *origin) return "拒绝重定向到其他主机或端口: " + std::string(location);
  return std::nullopt;
}

}  // namespace

HttpTransport::HttpTransport(ProxySettings proxy, std::chrono::milliseconds idleTimeout)
    : proxy_(std::move(proxy)),
      idleTimeout_(idleTimeout),
      sessions_(std::make_unique<TlsSessions>()),
      pool_(std::make_unique<HandlePool>(kMaxIdle, idleTimeout)) {}

HttpTransport::~HttpTransport() = default;

std::expected<HttpResponse, HttpFailure> HttpTransport::send(const HttpRequest& request) {
  initCurl();
  Attempts attempts;
  const auto failed = [&](std::string_view why, bool bodySent) {
    // Made only on failure: a request that succeeds spends nothing on it.
    return std::unexpected(requestFailure(request, why, bodySent));
  };

  auto url = parseRequestUrl(request);
  if (!url) return std::unexpected(std::move(url.error()));
  const Slist headers = requestHeaders(request.contentType);
  if (!headers) return failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY), false);

  const std::string_view poolKey = originOf(request.url);
  Easy easy = pool_->take(poolKey, sessions_->get());
  if (!easy) return failed(curl_easy_strerror(CURLE_FAILED_INIT), false);
  CURL* h = easy.get();
  // Back to the pool on every way out, with its connection for the next one.
  struct GiveBack {
    HandlePool& pool;
    Easy& easy;
    std::string_view key;
    ~GiveBack() { pool.give(std::move(easy), key); }
  } giveBack{*pool_, easy, poolKey};

  char errorText[CURL_ERROR_SIZE] = "";
  const std::string method(request.method);
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  useCommonOptions(h, errorText, proxy_, url->get());
  useRequestOptions(h, request, method, headers.get(), attempts, idleTimeout_);
  const std::string pin(request.pinnedKey);
  if (startsWithNoCase(request.url, kHttpsScheme)) useTls(h, pin.empty() ? nullptr : pin.c_str());

  std::string hopUrl;  // the URL of a redirect being followed
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failed(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), false);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (hopUrl.empty()) {
      curl_easy_setopt(h, CURLOPT_CURLU, url->get());
    } else {
      curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
      curl_easy_setopt(h, CURLOPT_URL, hopUrl.c_str());
    }
    attempts.started = 0;

    Exchange ex;
    ex.bodyLimit = request.errorBodyLimit;
    ex.answerLimit = request.answerLimit;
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

    char* location = nullptr;
    if (isRedirect(ex.status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      if (auto refused = refusedRedirect(ex, method, location, url->get(), redirects)) return failed(*refused, false);
      hopUrl = location;
      continue;
    }

    HttpResponse response;
    response.status = ex.status;
    response.statusText = std::move(ex.statusText);
    if (!ex.success() || request.answerLimit > 0) response.body = std::move(ex.body);
    response.tooLong = ex.tooLong;
    return response;
  }
}

}  // namespace qwibit
