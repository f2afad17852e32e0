// Shared by the receiver's tests: a fixed key, a signer written directly on
// OpenSSL (so that the receiver is checked against more than one signer),
// and the receiver served over HTTP on a free loopback port.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "keys/ec_key.h"
#include "keys/openssl_handle.h"
#include "phone_server.h"
#include "receiver.h"
#include "tls_identity.h"
#include "verifier.h"

namespace qwibit::test {

// The P-256 key of RFC 6979, appendix A.2.5: its key text and public PEM.
inline constexpr std::string_view kTestKeyText = "ya+p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE=";
inline constexpr std::string_view kTestPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7\n"
    "Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==\n"
    "-----END PUBLIC KEY-----\n";

// The receiver's clock in tests that fix the time.
inline constexpr std::int64_t kNow = 1700000000;
inline std::int64_t fixedClock() { return kNow; }

inline PkeyHandle testPrivateKey() { return privateKeyFromBase64(kTestKeyText).value(); }
inline PkeyHandle testPublicKey() { return publicKeyFromPem(kTestPublicPem).value(); }

// 32 lower-case hex digits, different on every call.
inline std::string freshNonce() {
  static std::atomic<std::uint64_t> counter{0};
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", 0x5eedull, static_cast<unsigned long long>(++counter));
  return buf;
}

inline std::string derSign(EVP_PKEY* key, std::string_view message) {
  const MdCtxHandle ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size()),
      1);
  std::string sig(size, '\0');
  EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  sig.resize(size);
  return sig;
}

struct Envelope {
  std::string keyId = "desktop-v1";
  std::string ts = std::to_string(kNow);
  std::string nonce = freshNonce();
};

// `fields` with the envelope added and signed by `key` for POST `path`.
inline nlohmann::json signedJson(EVP_PKEY* key, std::string_view path, nlohmann::json fields,
                                 const Envelope& env = {}) {
  fields["keyId"] = env.keyId;
  fields["ts"] = env.ts;
  fields["nonce"] = env.nonce;
  const std::string message = phone::signingString(env.keyId, "POST", path, env.ts, env.nonce,
                                                   phone::sha256Hex(phone::canonicalText(fields).value()));
  fields["sig"] = phone::base64Encode(derSign(key, message));
  return fields;
}

// A Receiver served on 127.0.0.1 at a free port for the life of the object,
// over HTTPS when given a TLS identity.
class RunningPhone {
 public:
  explicit RunningPhone(PkeyHandle key, std::string keyId = "desktop-v1", phone::Clock clock = phone::systemClock,
                        phone::ServerLimits limits = {}, const std::optional<phone::TlsIdentity>& tls = std::nullopt)
      : receiver(std::move(key), std::move(keyId), {}, std::move(clock)), server_(receiver, limits) {
    if (tls) {
      EXPECT_TRUE(server_.useTls(*tls).has_value());
    }
    port_ = server_.bind("127.0.0.1", 0).value();
    thread_ = std::thread([this] { EXPECT_TRUE(server_.serve().has_value()); });
  }
  ~RunningPhone() {
    server_.stop();
    thread_.join();
  }
  RunningPhone(const RunningPhone&) = delete;
  RunningPhone& operator=(const RunningPhone&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  httplib::Result post(const std::string& path, const std::string& body,
                       const char* contentType = "application/json;charset=UTF-8") const {
    return client().Post(path, body, contentType);
  }

  phone::Receiver receiver;

 private:
  phone::PhoneServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qwibit::test
