// postSigned against a local keep-alive server, beside its floor: a bare
// libcurl keep-alive POST loop to an identical server with one ECDSA P-256
// signature per request. The servers run in this process, so the CPU column
// (process CPU per request) includes their share.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "keys/desktop_key.h"
#include "keys/key_provisioning.h"
#include "link/raw_http_server.h"
#include "protocol/http_transport.h"
#include "protocol/post_signed.h"
#include "protocol/signing.h"

namespace {

using qwibit::test::RawHttpServer;
using qwibit::test::RawRequest;

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One server per benchmark, alive for the whole run (never destroyed: threads
// may still be winding down at exit).
RawHttpServer& serverFor(std::string_view which) {
  auto make = [] {
    return new RawHttpServer([](const RawRequest&) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); },
                             false);
  };
  static RawHttpServer* const link = make();
  static RawHttpServer* const transport = make();
  static RawHttpServer* const floor = make();
  return which == "floor" ? *floor : which == "transport" ? *transport : *link;
}

EVP_PKEY* floorKey() {
  static EVP_PKEY* const key = EVP_EC_gen("P-256");
  return key;
}

// One ECDSA P-256 signature (SHA-256, DER) as every request needs.
bool signOnce() {
  static const std::string message = "signing string of about the size that a request signs, eight lines long";
  unsigned char sig[80];
  std::size_t sigLen = sizeof sig;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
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

void BM_PostSigned(benchmark::State& state) {
  RawHttpServer& server = serverFor("link");
  const std::string address = server.address();
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  const int before = server.connectionsAccepted();
  for (auto _ : state) {
    const qwibit::Status sent = qwibit::postSigned(address, "POST", "/insert", fields);
    if (!sent) {
      state.SkipWithError(sent.error().text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  connectionsCounter(state, server, before);
}

void BM_Floor_CurlKeepAlivePlusSign(benchmark::State& state) {
  RawHttpServer& server = serverFor("floor");
  const std::string url = server.url("/insert");

  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8"));
  curl_slist_append(headers.get(), "Expect:");
  curl_slist_append(headers.get(), "Accept:");
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kFloorBody.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kFloorBody.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });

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
    auto sent = qwibit::HttpTransport::shared().send(request);
    if (!sent || sent->status != 204) {
      state.SkipWithError(sent ? "unexpected status" : sent.error().text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  connectionsCounter(state, server, before);
}

// The rest of the difference: the key loaded and the envelope signed, as
// postSigned does for every request, without the network.
void BM_KeyAndEnvelope(benchmark::State& state) {
  const qwibit::FieldMap fields{{"text", "hello from the desktop"}};
  for (auto _ : state) {
    auto key = qwibit::desktopPrivateKey();
    if (!key) {
      state.SkipWithError(key.error().text.c_str());
      break;
    }
    auto body = qwibit::signedBody(*key, "POST", "/insert", fields);
    if (!body) {
      state.SkipWithError(body.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PostSigned)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_KeyAndEnvelope)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TransportPlusSign)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Floor_CurlKeepAlivePlusSign)->Threads(1)->Threads(2)->UseRealTime()->MeasureProcessCPUTime();

// postSigned loads the key from the key settings file on every call; without
// a provisioned one, sign with a fresh key in a private settings folder.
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ensureKey()) {
    std::fprintf(stderr, "no signing key: %s\n", qwibit::desktopPrivateKey().error().text.c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* which : {"link", "transport", "floor"}) {
    const RawHttpServer& s = serverFor(which);
    std::printf("%-9s server: %ld requests over %d TCP connections\n", which, s.requestsServed(),
                s.connectionsAccepted());
  }
  benchmark::Shutdown();
  return 0;
}
