// Reveal, decoding and validation of the private key, and its public half.
#include "keys/desktop_key.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <array>
#include <cstring>

#include "keys/encoding.h"
#include "keys/openssl_handle.h"

namespace qwibit {
namespace {

constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 65;
constexpr char kGroupName[] = "prime256v1";

// Clears a buffer of secret bytes on every way out of a scope.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : b_(b) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(b_.data(), b_.size()); }

 private:
  Buffer& b_;
};

Result<EcGroupHandle> p256Group() {
  EcGroupHandle group(EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_X9_62_prime256v1));
  if (!group) return fail(opensslError("EC_GROUP_new_by_curve_name"));
  return group;
}

// d·G as an uncompressed point.
Result<std::array<std::uint8_t, kPointSize>> publicPointOf(const EC_GROUP* group, const BIGNUM* d) {
  BnCtxHandle ctx(BN_CTX_secure_new());
  EcPointHandle point(EC_POINT_new(group));
  if (!ctx || !point) return fail(opensslError("EC_POINT_new"));
  if (EC_POINT_mul(group, point.get(), d, nullptr, nullptr, ctx.get()) != 1) {
    return fail(opensslError("EC_POINT_mul"));
  }
  std::array<std::uint8_t, kPointSize> out{};
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         ctx.get()) != out.size()) {
    return fail(opensslError("EC_POINT_point2oct"));
  }
  return out;
}

// An EC key from OSSL_PARAMs; `selection` says whether a private part is in.
Result<SigningKey> keyFromParams(OSSL_PARAM_BLD* bld, int selection) {
  ParamHandle params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtxHandle ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx) return fail(opensslError("EVP_PKEY_CTX_new_from_name"));
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
    return fail(opensslError("EVP_PKEY_fromdata"));
  }
  return SigningKey(raw);
}

Status checkP256(const EVP_PKEY* key) {
  char name[64] = {};
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, nullptr) != 1 ||
      std::strcmp(name, kGroupName) != 0) {
    return fail("公钥不是 P-256 (prime256v1) 公钥");
  }
  return {};
}

}  // namespace

std::string revealEmbeddedString(const std::vector<Bytes>& fragments, const Bytes& mask) {
  std::string out;
  std::size_t total = 0;
  for (const auto& f : fragments) total += f.size();
  out.reserve(total);
  std::size_t n = 0;
  for (const auto& fragment : fragments) {
    for (const std::uint8_t b : fragment) {
      const std::uint8_t m = mask.empty() ? 0 : mask[n % mask.size()];
      out.push_back(static_cast<char>(b ^ m));
      ++n;
    }
  }
  return out;
}

Result<std::string> embeddedPrivateKeyBase64() {
  auto settings = loadKeySettings();
  if (!settings) return fail(settings.error());
  return revealEmbeddedString(settings->fragments, settings->revealMask);
}

Result<SigningKey> privateKeyFromBase64(std::string_view keyText) {
  auto raw = base64Decode(keyText);
  if (!raw) return fail(Error("解析内置私钥失败: " + raw.error().text, raw.error()));
  WipeOnExit wipeRaw(*raw);
  if (raw->size() != kScalarSize) {
    return fail("内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 " +
                std::to_string(raw->size()) + " 字节");
  }

  auto group = p256Group();
  if (!group) return fail(group.error());
  BignumHandle d(BN_secure_new());
  if (!d || !BN_bin2bn(raw->data(), static_cast<int>(raw->size()), d.get())) {
    return fail(opensslError("BN_bin2bn"));
  }
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group->get())) >= 0) {
    return fail("内置私钥不是有效的 P-256 私钥");
  }

  auto point = publicPointOf(group->get(), d.get());
  if (!point) return fail(point.error());
  ParamBldHandle bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size())) {
    return fail(opensslError("OSSL_PARAM_BLD_push"));
  }
  return keyFromParams(bld.get(), EVP_PKEY_KEYPAIR);
}

Result<SigningKey> signingKeyFromSettings(const KeySettings& settings) {
  std::string keyText = revealEmbeddedString(settings.fragments, settings.revealMask);
  WipeOnExit wipeText(keyText);
  return privateKeyFromBase64(keyText);
}

Result<SigningKey> desktopPrivateKey() {
  auto keyText = embeddedPrivateKeyBase64();
  if (!keyText) return fail(keyText.error());
  WipeOnExit wipeText(*keyText);
  return privateKeyFromBase64(*keyText);
}

Result<std::string> publicKeyPem(const SigningKey& key) {
  if (!key) return fail("没有密钥");
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    return fail(opensslError("PEM_write_bio_PUBKEY"));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<Bytes> publicPointUncompressed(const SigningKey& key) {
  if (!key) return fail("没有密钥");
  Bytes out(kPointSize);
  std::size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                      out.size(), &size) != 1) {
    return fail(opensslError("EVP_PKEY_get_octet_string_param"));
  }
  if (size != kPointSize || out[0] != 0x04) return fail("公钥点不是未压缩的 P-256 点");
  return out;
}

Result<PublicKey> publicKeyFromPoint(std::span<const std::uint8_t> point) {
  if (point.size() != kPointSize || point[0] != 0x04) {
    return fail("公钥点应该是 65 字节的未压缩 P-256 点（04||X||Y），当前 " +
                std::to_string(point.size()) + " 字节");
  }
  ParamBldHandle bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return fail(opensslError("OSSL_PARAM_BLD_push"));
  }
  // EVP_PKEY_fromdata rejects a point that is not on the curve.
  return keyFromParams(bld.get(), EVP_PKEY_PUBLIC_KEY);
}

Result<PublicKey> publicKeyFromPem(std::string_view pem) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(opensslError("BIO_new_mem_buf"));
  PublicKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(opensslError("PEM_read_bio_PUBKEY"));
  if (auto ok = checkP256(key.get()); !ok) return fail(ok.error());
  return key;
}

}  // namespace qwibit
