#include "signing/signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <type_traits>

#include "keys/openssl_handle.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using Digest = std::array<std::uint8_t, 32>;

// Fetched once and shared read-only: EVP_sha256() is looked up in OpenSSL's
// method store on every digest. Never freed, as requests may run at exit.
const EVP_MD* sha256Method() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

Result<Digest> sha256(std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  ERR_clear_error();
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, sha256Method(), nullptr) != 1 || size != out.size()) {
    return fail(opensslError("EVP_Digest"));
  }
  return out;
}

std::string valueText(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return v;
        } else {
          return std::to_string(v);
        }
      },
      value);
}

Result<std::string> bodyHash(const FieldMap& fields) {
  auto digest = sha256(canonicalBody(fields));
  if (!digest) return fail(digest.error());
  return hexEncode(*digest);
}

PkeyCtxHandle contextFor(const EVP_PKEY* key) {
  // The context only reads the key; OpenSSL's signature lacks the const.
  PkeyCtxHandle ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  return ctx;
}

// ECDSA over the digest, DER encoded; OpenSSL draws the per-signature nonce.
// No signature digest is set on the context: with ECDSA it would only check
// the digest's length, which Digest fixes, and it costs a fetch.
Result<Bytes> signDigest(const PkeyHandle& key, const Digest& digest) {
  if (!key) return fail("签名失败: 没有密钥");
  // A thread keeps its signing context for the key it used last: making and
  // initialising one looks the algorithm up in OpenSSL's method store, which
  // costs as much again as the signature when threads sign at once. The
  // context holds a reference to its key (so a pointer seen again is the
  // same key) until the thread ends or signs with another one.
  thread_local PkeyCtxHandle ctx;
  thread_local const EVP_PKEY* ctxKey = nullptr;
  ERR_clear_error();
  if (!ctx || ctxKey != key.get()) {
    ctx = contextFor(key.get());
    ctxKey = nullptr;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
      ctx.reset();
      return fail(opensslError("EVP_PKEY_sign_init"));
    }
    ctxKey = key.get();
  }
  // Room for the key's largest signature, so that one call signs.
  const int most = EVP_PKEY_get_size(key.get());
  if (most <= 0) return fail(opensslError("EVP_PKEY_get_size"));
  std::size_t size = static_cast<std::size_t>(most);
  Bytes sig(size);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &size, digest.data(), digest.size()) != 1) {
    return fail(opensslError("EVP_PKEY_sign"));
  }
  sig.resize(size);
  return sig;
}

Result<std::string> textField(const FieldMap& body, std::string_view name) {
  const auto it = body.find(name);
  if (it == body.end()) return fail("缺少签名字段 " + std::string(name));
  const auto* text = std::get_if<std::string>(&it->second);
  if (!text) return fail("签名字段 " + std::string(name) + " 应该是文本");
  return *text;
}

}  // namespace

std::string canonicalBody(const FieldMap& fields) {
  // FieldMap's order is the byte order of the names.
  std::string out;
  for (const auto& [name, value] : fields) {
    if (name == "sig") continue;
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += base64Encode(valueText(value));
  }
  return out;
}

std::string payloadHash(const FieldMap& fields) {
  auto hash = bodyHash(fields);
  return hash ? *hash : std::string();
}

std::string signingString(std::string_view keyId, std::string_view method, std::string_view path, std::string_view ts,
                          std::string_view nonce, std::string_view bodyHash) {
  std::string out;
  for (const std::string_view line : {signingSchemeTag, signingAppID, keyId, method, path, ts, nonce, bodyHash}) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

Result<FieldMap> signedBodyAt(const PkeyHandle& privateKey, std::string_view keyId, std::string_view method,
                              std::string_view path, const FieldMap& fields, std::int64_t ts, std::string_view nonce) {
  FieldMap out = fields;
  const std::string tsText = std::to_string(ts);
  out.insert_or_assign("keyId", std::string(keyId));
  out.insert_or_assign("ts", tsText);
  out.insert_or_assign("nonce", std::string(nonce));

  auto hash = bodyHash(out);
  if (!hash) return fail(hash.error());
  auto digest = sha256(signingString(keyId, method, path, tsText, nonce, *hash));
  if (!digest) return fail(digest.error());
  auto sig = signDigest(privateKey, *digest);
  if (!sig) return fail(sig.error());
  out.insert_or_assign("sig", base64Encode(*sig));
  return out;
}

Result<FieldMap> signedBody(const PkeyHandle& privateKey, std::string_view keyId, std::string_view method,
                            std::string_view path, const FieldMap& fields) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto nonce = randomNonce();
  if (!nonce) return fail(nonce.error());
  return signedBodyAt(privateKey, keyId, method, path, fields, now.count(), *nonce);
}

Status verifySignedBody(const PkeyHandle& publicKey, std::string_view method, std::string_view path,
                        const FieldMap& body) {
  if (!publicKey) return fail("验证签名失败: 没有公钥");
  auto keyId = textField(body, "keyId");
  if (!keyId) return fail(keyId.error());
  auto ts = textField(body, "ts");
  if (!ts) return fail(ts.error());
  auto nonce = textField(body, "nonce");
  if (!nonce) return fail(nonce.error());
  auto sigText = textField(body, "sig");
  if (!sigText) return fail(sigText.error());
  auto sig = base64Decode(*sigText);
  if (!sig) return fail(Error("签名不是有效的 base64: " + sig.error().text, sig.error()));

  auto hash = bodyHash(body);
  if (!hash) return fail(hash.error());
  auto digest = sha256(signingString(*keyId, method, path, *ts, *nonce, *hash));
  if (!digest) return fail(digest.error());

  ERR_clear_error();
  PkeyCtxHandle ctx = contextFor(publicKey.get());
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), sha256Method()) != 1) {
    return fail(opensslError("EVP_PKEY_verify_init"));
  }
  const int ok = EVP_PKEY_verify(ctx.get(), sig->data(), sig->size(), digest->data(), digest->size());
  if (ok != 1) {
    ERR_clear_error();  // a malformed DER signature queues a parse error
    return fail("签名不匹配");
  }
  return {};
}

Result<std::string> randomNonce() {
  std::array<std::uint8_t, 16> bytes{};
  ERR_clear_error();
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(opensslError("RAND_bytes"));
  }
  return hexEncode(bytes);
}

}  // namespace qwibit
