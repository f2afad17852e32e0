/*
 * Produces the receiver's TLS certificate and key as PEM text, either read from two files or
 * freshly generated, and computes a certificate's fingerprint. stateIdentity ties these together:
 * it reads the pair if both files exist, and otherwise generates one in memory and then writes it
 * out. OpenSSL objects live only inside a single call in owning handles, so just strings leave
 * this code and no state is shared between calls.
 */
#include "tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "common/file_io.h"
#include "common/handle.h"
#include "config/user_config_dir.h"
#include "keys/openssl_handle.h"

namespace qwibit::phone {
namespace {

using X509Handle = Handle<X509, X509_free>;

// Applies to the certificate file and the key file separately: 65536 bytes each.
constexpr std::size_t kMaxPemBytes = 64 * 1024;
constexpr long kDaySeconds = 24 * 60 * 60;

// Runs `write` against a memory BIO; `write` must return 1 on success, as the PEM_write_bio
// functions do.
Result<std::string> pemOf(const auto& write) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return fail(opensslError("PEM_write"));
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the bytes are copied into a string before the
  // handle frees it.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads `pem` in place without copying it. Only the first certificate in the text is
// parsed; whatever follows it is ignored.
Result<X509Handle> readCertificate(const std::string& pem) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Handle cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return fail(opensslError("PEM_read_bio_X509"));
  return cert;
}

}  // namespace

Result<TlsIdentity> makeSelfSignedIdentity() {
  PkeyHandle key(EVP_EC_gen("P-256"));
  if (!key) return fail(opensslError("EVP_EC_gen"));
  X509Handle cert(X509_new());
  if (!cert) return fail(opensslError("X509_new"));
  X509* c = cert.get();
  BignumHandle serial(BN_new());
  // Points into the certificate, which keeps ownership: adding the CN below edits the subject
  // directly, and `name` must not be freed.
  X509_NAME* name = X509_get_subject_name(c);
  // The chain stops at the first step that fails, and its order matters. The issuer is copied from
  // the subject, so the CN has to be in place by then, and signing comes last because the
  // signature covers every other field. X509_sign returns the signature's length rather than 1,
  // hence the comparison with 0. The end date is 100 * 365 = 36500 days from now, leap days not
  // counted.
  const bool built =
      serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c)) != nullptr &&
      X509_set_version(c, X509_VERSION_3) == 1 && X509_gmtime_adj(X509_getm_notBefore(c), -kDaySeconds) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(c), 100 * 365, 0, nullptr) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qwibit-phone"), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(c, name) == 1 && X509_set_pubkey(c, key.get()) == 1 &&
      X509_sign(c, key.get(), EVP_sha256()) > 0;
  if (!built) return fail(opensslError("X509_sign"));

  auto certPem = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, c); });
  if (!certPem) return fail(certPem.error());
  auto keyPem =
      pemOf([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (!keyPem) return fail(keyPem.error());
  return TlsIdentity{std::move(*certPem), std::move(*keyPem)};
}

Result<TlsIdentity> readIdentity(const std::string& certFile, const std::string& keyFile) {
  auto cert = readWholeFile(certFile, kMaxPemBytes);
  if (!cert) return fail(cert.error());
  auto key = readWholeFile(keyFile, kMaxPemBytes);
  if (!key) return fail(key.error());
  return TlsIdentity{std::move(*cert), std::move(*key)};
}

Result<TlsIdentity> stateIdentity(const std::string& dir) {
  const std::string certFile = dir + "/tls_cert.pem";
  const std::string keyFile = dir + "/tls_key.pem";
  const bool haveCert = pathExists(certFile), haveKey = pathExists(keyFile);
  if (haveCert && haveKey) return readIdentity(certFile, keyFile);
  if (haveCert || haveKey) {
    const std::string& present = haveCert ? certFile : keyFile;
    return fail(present + " 旁边缺少 " + (haveCert ? keyFile : certFile) + "；删除 " + present +
                " 即可生成新的证书（桌面端随后会看到新的密钥）");
  }
  // Generated before the folder is made, so a failure here leaves nothing on disk.
  auto made = makeSelfSignedIdentity();
  if (!made) return made;
  if (Status s = makeDirs(dir, 0700); !s) return fail(s.error());
  // The key first: a certificate is only ever found beside its key. Neither
  // replaces a file that another start made meanwhile.
  const struct {
    const std::string& path;
    const std::string& pem;
    unsigned mode;
  } files[] = {{keyFile, made->privateKeyPem, 0600}, {certFile, made->certificatePem, 0644}};
  for (const auto& f : files) {
    const auto written =
        replaceFileAtomically(f.path, f.pem, {.mode = f.mode, .replaceExisting = false, .syncDirectory = true});
    if (!written) return fail(written.error());
    // A start that loses this race gives up rather than return a pair that differs from the one on
    // disk.
    if (*written == ReplaceOutcome::alreadyExists) return fail(f.path + " 在生成时被另一个进程创建了；请重新启动");
  }
  return made;
}

Result<std::string> phoneStateDir() {
  // An empty variable counts as unset, here and for HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return cleanPath(std::string(state) + "/qwibit-phone");
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("$XDG_STATE_HOME 和 $HOME 都没有设置");
  return cleanPath(std::string(home) + "/.local/state/qwibit-phone");
}

Result<Fingerprint> certificateFingerprint(const std::string& certificatePem) {
  auto cert = readCertificate(certificatePem);
  if (!cert) return fail(cert.error());
  return fingerprintOfCertificate(cert->get());
}

}  // namespace qwibit::phone
