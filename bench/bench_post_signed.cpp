// postSigned against a local keep-alive server, beside its floor: a bare
// libcurl keep-alive POST loop to an identical server with one ECDSA P-256
// signature per request; the same again over TLS (https:// with the phone's
// key pinned, against bare libcurl TLS keep-alive), and what a new TLS
// connection adds to a request. The servers run in this process, so the CPU
// column (process CPU per request) includes their share.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "device/device_link.h"
#include "device/http_transport.h"
#include "device/phone_address.h"
#include "device/raw_http_server.h"
#include "device/tls_peer.h"
#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "signing/signing.h"
#include "tls_identity.h"

namespace {

using qwibit::test::RawHttpServer;
using qwibit::test::RawRequest;

using Easy = qwibit::Handle<CURL, curl_easy_cleanup>;
using Slist = qwibit::Handle<curl_slist, curl_slist_free_all>;
using MdCtx = qwibit::Handle<EVP_MD_CTX, EVP_MD_CTX_free>;

// Made in main(), once the key is in place; never destroyed.
qwibit::DeviceLink* deviceLink = nullptr;
qwibit::HttpTransport* bareTransport = nullptr;

// The TLS servers' one identity, as a phone makes its own.
const std::shared_ptr<SSL_CTX>& serverTls() {
  static const std::shared_ptr<SSL_CTX> ctx =
      qwibit::test::serverTlsContext(qwibit::phone::makeSelfSignedIdentity().value());
  return ctx;
}

// One server per benchmark, alive for the whole run (never destroyed: threads
// may still be winding down at exit). "tls-close" closes every connection
// after its answer, so that each request opens a new one.
RawHttpServer& serverFor(std::string_view which) {
  auto make = [](bool tls, const char* answer) {
    return new RawHttpServer([answer](const RawRequest&) { return std::string(answer); }, false,
                             tls ? serverTls() : nullptr);
  };
  constexpr const char* kKept = "HTTP/1.1 204 No Content\r\n\r\n";
  static RawHttpServer* const link = make(false, kKept);
  static RawHttpServer* const transport = make(false, kKept);
  static RawHttpServer* const floor = make(false, kKept);
  static RawHttpServer* const tlsLink = make(true, kKept);
  static RawHttpServer* const tlsFloor = make(true, kKept);
  static RawHttpServer* const tlsClose = make(true, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  if (which == "floor") return *floor;
  if (which == "transport") return *transport;
  if (which == "tls-link") return *tlsLink;
  if (which == "tls-floor") return *tlsFloor;
  if (which == "tls-close") return *tlsClose;
  return *link;
}

std::string httpsAddress(std::string_view which) { return "https://" + serverFor(which).address(); }

EVP_PKEY* floorKey() {
  static EVP_PKEY* const key = EVP_EC_gen("P-256");
  return key;
}

// One ECDSA P-256 signature (SHA-256, DER) as every request needs.
bool signOnce() {
  static const std::string message = "signing string of about the size that a request signs, eight lines long";
  unsigned char sig[80];
  std::size_t sigLen = sizeof sig;
  MdCtx ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, floorKey()) == 1 &&
                  EVP_DigestSign(ctx.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  benchmark::DoNotOptimize(sig);
  return ok;
}

// A body of the size that postSigned sends for the same text.
const std::string kFloorBody =
    R"({"keyId":"desktop-v1","nonce":"00112233445566778899aabbccddeeff",)"
    R"("sig":"MEUCIQDx0l5Wn6XQ0Y3m3d3Hk0k4f7QF1gq6Y3L2cWm0Hf2l3AIgP2Qy0yXf8j0Q4u4Ht0m0S1n7m2v2q9Jt3s6X0a8l1A0=",)"
    R"("text":"hello from the desktop","ts":"1700000000"})";

void connectionsCounter(benchmark::State& state, const RawHttpServer& server, int before) {
  if (state.thread_index() == 0) {
    state.counters["conns_new"] = server.connectionsAccepted() - before;
    state.counters["conns_total"] = server.connectionsAccepted();
  }
}

void postSignedTo(benchmark::State& state, RawHttpServer& server, const std::string& address) {
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  const qwibit::PhoneAddress phone = qwibit::phoneAt(address);
  const int before = server.connectionsAccepted();
  for (auto _ : state) {
    const qwibit::Status sent = qwibit::statusOf(deviceLink->postSigned(phone, "/insert", fields));
    if (!sent) {
      state.SkipWithError(sent.error().text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  connectionsCounter(state, server, before);
}

void BM_PostSigned(benchmark::State& state) { postSignedTo(state, serverFor("link"), serverFor("link").address()); }

void BM_PostSignedTls(benchmark::State& state) { postSignedTo(state, serverFor("tls-link"), httpsAddress("tls-link")); }

// The floor's client: a bare libcurl handle with the same headers and body;
// over TLS it accepts the self-signed certificate, as a client of a phone
// must.
struct FloorClient {
  Easy easy{curl_easy_init()};
  Slist headers{curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8")};

  explicit FloorClient(const std::string& url) {
    curl_slist_append(headers.get(), "Expect:");
    curl_slist_append(headers.get(), "Accept:");
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kFloorBody.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kFloorBody.size()));
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
    if (url.starts_with("https://")) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
  }
};

void floorTo(benchmark::State& state, RawHttpServer& server, const std::string& url) {
  FloorClient client(url);
  CURL* h = client.easy.get();

  const int before = server.connectionsAccepted();
  for (auto _ : state) {
    if (!signOnce()) {
      state.SkipWithError("sign failed");
      break;
    }
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 204) {
      state.SkipWithError("POST failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  connectionsCounter(state, server, before);
}

void BM_Floor_CurlKeepAlivePlusSign(benchmark::State& state) {
  floorTo(state, serverFor("floor"), serverFor("floor").url("/insert"));
}

void BM_Floor_CurlTlsKeepAlivePlusSign(benchmark::State& state) {
  floorTo(state, serverFor("tls-floor"), httpsAddress("tls-floor") + "/insert");
}

// Where the difference lies: the floor's work through our transport, without
// the key loading and envelope of postSigned.
void BM_TransportPlusSign(benchmark::State& state) {
  RawHttpServer& server = serverFor("transport");
  const std::string url = server.url("/insert");
  qwibit::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.contentType = "application/json;charset=UTF-8";
  request.body = kFloorBody;
  const int before = server.connectionsAccepted();
  for (auto _ : state) {
    if (!signOnce()) {
      state.SkipWithError("sign failed");
      break;
    }
    auto sent = bareTransport->send(request);
    if (!sent || sent->status != 204) {
      state.SkipWithError(sent ? "unexpected status" : sent.error().error.text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  connectionsCounter(state, server, before);
}

// The rest of the difference: the key looked up and the envelope signed, as
// postSigned does for every request, without the network.
void BM_KeyAndEnvelope(benchmark::State& state) {
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  for (auto _ : state) {
    auto key = deviceLink->keys().key();
    if (!key) {
      state.SkipWithError(key.error().text.c_str());
      break;
    }
    auto body = qwibit::signedBody(**key, deviceLink->keyId(), "POST", "/insert", fields);
    if (!body) {
      state.SkipWithError(body.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor's one signature on its own, to set beside BM_KeyAndEnvelope.
void BM_SignOnce(benchmark::State& state) {
  for (auto _ : state) {
    if (!signOnce()) {
      state.SkipWithError("sign failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SignOnce)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PostSigned)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_KeyAndEnvelope)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TransportPlusSign)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Floor_CurlKeepAlivePlusSign)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PostSignedTls)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Floor_CurlTlsKeepAlivePlusSign)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();

// Without a provisioned key, sign with a fresh one in a private settings
// folder.
bool ensureKey() {
  if (qwibit::desktopPrivateKey()) return true;
  std::string dir = (std::filesystem::temp_directory_path() / "qwibit-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return false;
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
  auto settings = qwibit::generateKeySettings();
  auto path = qwibit::keySettingsCandidates();
  if (!settings || path.empty()) return false;
  return qwibit::writeKeySettingsFile(path.front(), *settings, true) && qwibit::desktopPrivateKey();
}

// Requests per second that `threads` threads reach running `loop` for
// `span` (each thread calls loop(deadline) and returns how many it sent).
double rate(int threads, std::chrono::milliseconds span,
            const std::function<long(std::chrono::steady_clock::time_point)>& loop) {
  std::atomic<long> total{0};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + span;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back([&] { total += loop(deadline); });
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(total.load()) / seconds;
}

long postSignedLoop(const std::string& address, std::chrono::steady_clock::time_point deadline) {
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  const qwibit::PhoneAddress phone = qwibit::phoneAt(address);
  long n = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!deviceLink->postSigned(phone, "/insert", fields)) return 0;
    ++n;
  }
  return n;
}

long floorLoop(const std::string& url, std::chrono::steady_clock::time_point deadline) {
  FloorClient client(url);
  CURL* h = client.easy.get();
  long n = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!signOnce() || curl_easy_perform(h) != CURLE_OK) return 0;
    ++n;
  }
  return n;
}

// Throughput of postSigned to `address` over that of the floor to `url`, for
// one and two threads, in interleaved rounds so that the machine's drift
// hits both alike; the medians.
std::pair<double, double> medianRatios(const std::string& address, const std::string& url) {
  constexpr int kRounds = 9;
  constexpr std::chrono::milliseconds kSpan{1000};
  std::vector<double> ratios[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int threads = 1; threads <= 2; ++threads) {
      const double post = rate(threads, kSpan, [&](auto deadline) { return postSignedLoop(address, deadline); });
      const double floor = rate(threads, kSpan, [&](auto deadline) { return floorLoop(url, deadline); });
      ratios[threads - 1].push_back(floor > 0 ? post / floor : 0);
    }
  }
  for (auto& r : ratios) std::ranges::sort(r);
  return {ratios[0][kRounds / 2], ratios[1][kRounds / 2]};
}

// The median wall time of `n` calls of `once`, in milliseconds.
double medianMs(int n, const std::function<bool()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(ms);
  return ms[ms.size() / 2];
}

// The headline figures: postSigned over each floor; and over TLS, what a
// request on a new connection costs beyond one on a kept one (a TLS session
// resumed, as the pool does once a phone is known), beside a full handshake
// with no session (a first contact's, or the pool's after a restart).
void printRatios() {
  const auto [plain1, plain2] = medianRatios(serverFor("link").address(), serverFor("floor").url("/insert"));
  std::printf("postSigned/floor: 1t=%.2f 2t=%.2f\n", plain1, plain2);

  const auto [tls1, tls2] = medianRatios(httpsAddress("tls-link"), httpsAddress("tls-floor") + "/insert");
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  const auto post = [&](const std::string& address) {
    return [&fields, phone = qwibit::phoneAt(address)] {
      return deviceLink->postSigned(phone, "/insert", fields).has_value();
    };
  };
  constexpr int kRequests = 301;
  const double kept = medianMs(kRequests, post(httpsAddress("tls-link")));
  const double fresh = medianMs(kRequests, post(httpsAddress("tls-close")));
  qwibit::HttpRequest probe;
  probe.method = "POST";
  const std::string probeUrl = httpsAddress("tls-close");
  probe.url = probeUrl;
  const double full = medianMs(kRequests, [&] { return bareTransport->peerKey(probe).has_value(); });
  std::printf("postSigned/tls: 1t=%.2f 2t=%.2f handshake_ms=%.2f\n", tls1, tls2, fresh - kept);
  std::printf(
      "tls: request on a kept connection %.3f ms, on a new one %.3f ms (session resumed); "
      "connect with a full handshake %.3f ms; the servers resumed %ld of %ld sessions\n",
      kept, fresh, full, SSL_CTX_sess_hits(serverTls().get()), SSL_CTX_sess_accept(serverTls().get()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ensureKey()) {
    std::fprintf(stderr, "no signing key: %s\n", qwibit::desktopPrivateKey().error().text.c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  qwibit::LinkSettings settings = qwibit::linkSettingsFromEnvironment();
  // The TLS servers' key is learnt at the first request, as a phone's is,
  // into a file of this run's own.
  std::string knownDir = (std::filesystem::temp_directory_path() / "qwibit-bench-known-XXXXXX").string();
  if (!mkdtemp(knownDir.data())) return 1;
  settings.knownPhonesFile = knownDir + "/known_phones.txt";
  deviceLink = new qwibit::DeviceLink(std::move(settings));
  bareTransport = new qwibit::HttpTransport({});
  benchmark::RunSpecifiedBenchmarks();
  for (const char* which : {"link", "transport", "floor", "tls-link", "tls-floor"}) {
    const RawHttpServer& s = serverFor(which);
    std::printf("%-9s server: %ld requests over %d TCP connections\n", which, s.requestsServed(),
                s.connectionsAccepted());
  }
  benchmark::Shutdown();
  std::fflush(stdout);
  printRatios();
  std::filesystem::remove_all(knownDir);
  return 0;
}
