// Decoding and validation of P-256 keys, and their public half.
#include "keys/ec_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <array>
#include <atomic>
#include <cstring>

#include "keys/openssl_handle.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

// A private key's raw length. d is below the 256-bit order n, so 32 big-endian bytes hold it.
constexpr std::size_t kScalarSize = 32;
// One format byte, 0x04, then X and Y at 32 bytes each: 1 + 32 + 32.
constexpr std::size_t kPointSize = 65;
// Also compared with the name OpenSSL reports in checkP256, so it has to stay spelled as OpenSSL
// spells this curve.
constexpr char kGroupName[] = "prime256v1";

// d·G as an uncompressed point.
Result<std::array<std::uint8_t, kPointSize>> publicPointOf(const EC_GROUP* group, const BIGNUM* d) {
  // OpenSSL's error queue is per thread and keeps old entries; emptied here so that what a failure
  // below leaves there is its own.
  ERR_clear_error();
  // The temporaries of the multiplication depend on d, hence the secure variant of the context.
  BnCtxHandle ctx(BN_CTX_secure_new());
  EcPointHandle point(EC_POINT_new(group));
  if (!ctx || !point) return fail(opensslError("EC_POINT_new"));
  // d goes in as the multiplier of the generator; the two nulls leave out the optional second
  // term, so the result is d·G alone.
  if (EC_POINT_mul(group, point.get(), d, nullptr, nullptr, ctx.get()) != 1) {
    return fail(opensslError("EC_POINT_mul"));
  }
  std::array<std::uint8_t, kPointSize> out{};
  // Returns the bytes written, or 0 on failure. The point at infinity would encode to a single
  // byte, so comparing with 65 refuses that as well.
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
      out.size()) {
    return fail(opensslError("EC_POINT_point2oct"));
  }
  return out;
}

// An EC key from OSSL_PARAMs; `selection` says whether a private part is in.
Result<PkeyHandle> keyFromParams(OSSL_PARAM* params, int selection) {
  // One context per thread spares a fetch of the key management each time;
  // it holds no key between calls.
  thread_local PkeyCtxHandle ctx;
  ERR_clear_error();
  // After a failed creation the handle stays null, so the next call on this thread tries again.
  if (!ctx) ctx.reset(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx) return fail(opensslError("EVP_PKEY_CTX_new_from_name"));
  EVP_PKEY* raw = nullptr;
  // The init is repeated on each call because the context is reused. The new key lands in `raw`,
  // and the handle returned below becomes its owner.
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &raw, selection, params) != 1) {
    return fail(opensslError("EVP_PKEY_fromdata"));
  }
  return PkeyHandle(raw);
}

// OpenSSL only reads these; OSSL_PARAM lacks the const.
OSSL_PARAM groupNameParam() {
  // Length 0 makes OpenSSL measure the string itself.
  return OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kGroupName), 0);
}

// The parameter borrows the point's bytes, so they must outlive the keyFromParams call that reads
// them.
OSSL_PARAM pointParam(std::span<const std::uint8_t> point) {
  return OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()),
                                           point.size());
}

// The key type is tested first, so the group name is asked of EC keys only. A name too long for
// the buffer makes the query fail, and the key is refused like one on another curve.
Status checkP256(const EVP_PKEY* key) {
  char name[64] = {};
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, nullptr) != 1 ||
      std::strcmp(name, kGroupName) != 0) {
    ERR_clear_error();  // a key without a group name may have queued why
    return fail("公钥不是 P-256 (prime256v1) 公钥");
  }
  return {};
}

}  // namespace

// Made once: making the group costs as much as the scalar multiplication.
// Not key material.
Result<const EC_GROUP*> p256Group() {
  static std::atomic<EC_GROUP*> shared{nullptr};
  if (EC_GROUP* group = shared.load(std::memory_order_acquire)) return group;
  ERR_clear_error();
  EC_GROUP* made = EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_X9_62_prime256v1);
  if (!made) return fail(opensslError("EC_GROUP_new_by_curve_name"));
  EC_GROUP* first = nullptr;
  // On failure the exchange stores the pointer already in place into `first`. If two threads both
  // build a group, the later one frees its own and returns the earlier one, so callers share a
  // single group.
  if (!shared.compare_exchange_strong(first, made, std::memory_order_acq_rel)) {
    EC_GROUP_free(made);  // another thread's is in place
    return first;
  }
  return made;
}

Result<PkeyHandle> privateKeyFromBase64(std::string_view keyText) {
  auto raw = base64Decode(keyText);
  if (!raw) return fail(Error("解析内置私钥失败: " + raw.error().text, raw.error()));
  // Covers every return from here on, including the wrong-size error just below.
  WipeOnExit wipeRaw(*raw);
  if (raw->size() != kScalarSize) {
    return fail("内置私钥应该是 P-256 raw private key，解码后需要 32 字节，当前 " + std::to_string(raw->size()) +
                " 字节");
  }

  auto group = p256Group();
  if (!group) return fail(group.error());
  ERR_clear_error();
  BignumHandle d(BN_secure_new());
  if (!d || !BN_bin2bn(raw->data(), static_cast<int>(raw->size()), d.get())) {
    return fail(opensslError("BN_bin2bn"));
  }
  // Asks OpenSSL for its constant-time code paths wherever d is used; set before the comparison
  // and the multiplication.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // 32 bytes can hold values of n and above, so the length check is not enough. d = n would give
  // the point at infinity, and d = n + 1 the same public key as d = 1.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(*group)) >= 0) {
    return fail("内置私钥不是有效的 P-256 私钥");
  }

  // The public point is computed here because the key is built from both halves, handed over
  // together.
  auto point = publicPointOf(*group, d.get());
  if (!point) return fail(point.error());
  // A BIGNUM parameter is read in the machine's byte order.
  std::array<std::uint8_t, kScalarSize> native{};
  WipeOnExit wipeNative(native);
  ERR_clear_error();
  // Pads with zeros to the full 32 bytes: on a little-endian machine d = 1 becomes 01 followed by
  // 31 zero bytes. Any count other than 32 is a failure.
  if (BN_bn2nativepad(d.get(), native.data(), static_cast<int>(native.size())) != static_cast<int>(native.size())) {
    return fail(opensslError("BN_bn2nativepad"));
  }
  // These entries point into `native` and `*point`, which live until keyFromParams has returned;
  // `native` is wiped after that.
  OSSL_PARAM params[] = {
      groupNameParam(),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
      pointParam(*point),
      OSSL_PARAM_construct_end(),
  };
  return keyFromParams(params, EVP_PKEY_KEYPAIR);
}

Result<std::string> publicKeyPem(const PkeyHandle& key) {
  if (!key) return fail("没有密钥");
  ERR_clear_error();
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    return fail(opensslError("PEM_write_bio_PUBKEY"));
  }
  // `data` points into the BIO's own buffer, so the text is copied out before the handle frees it
  // on return.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<Bytes> publicPointUncompressed(const PkeyHandle& key) {
  if (!key) return fail("没有密钥");
  Bytes out(kPointSize);
  std::size_t size = 0;
  ERR_clear_error();
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &size) !=
      1) {
    return fail(opensslError("EVP_PKEY_get_octet_string_param"));
  }
  // A compressed encoding would be 33 bytes starting with 02 or 03; callers are promised the
  // 65-byte form.
  if (size != kPointSize || out[0] != 0x04) return fail("公钥点不是未压缩的 P-256 点");
  return out;
}

Result<PkeyHandle> publicKeyFromPoint(std::span<const std::uint8_t> point) {
  // The size is tested first, so an empty span is never indexed.
  if (point.size() != kPointSize || point[0] != 0x04) {
    return fail("公钥点应该是 65 字节的未压缩 P-256 点（04||X||Y），当前 " + std::to_string(point.size()) + " 字节");
  }
  OSSL_PARAM params[] = {groupNameParam(), pointParam(point), OSSL_PARAM_construct_end()};
  // EVP_PKEY_fromdata rejects a point that is not on the curve.
  return keyFromParams(params, EVP_PKEY_PUBLIC_KEY);
}

Result<PkeyHandle> publicKeyFromPem(std::string_view pem) {
  ERR_clear_error();
  // The BIO reads `pem` in place without copying it.
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(opensslError("BIO_new_mem_buf"));
  PkeyHandle key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(opensslError("PEM_read_bio_PUBKEY"));
  // The PEM reader accepts other key types and curves too, so the curve is checked afterwards; on
  // refusal the handle frees the key.
  if (auto ok = checkP256(key.get()); !ok) return fail(ok.error());
  return key;
}

}  // namespace qwibit
