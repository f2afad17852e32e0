/*
 * Checks the receiver's TLS identity, first as generated in memory and then as kept on disk. The
 * certificate is parsed with OpenSSL to confirm its curve and its own signature; the stored pair
 * is checked for file modes, for being the same on a second call, and for the error when only the
 * key is left.
 */
#include "tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/handle.h"
#include "keys/openssl_handle.h"

namespace qwibit::phone {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the setuid, setgid and sticky bits, so a match with 0700
// rules those out too.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TlsIdentity, SelfSignedP256) {
  const auto made = makeSelfSignedIdentity();
  ASSERT_TRUE(made) << made.error().text;
  BioHandle bio(BIO_new_mem_buf(made->certificatePem.data(), static_cast<int>(made->certificatePem.size())));
  const Handle<X509, X509_free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(cert);
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  char group[32] = "";
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(cert.get(), key), 1) << "signed by its own key";
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_NE(certificateFingerprint(made->certificatePem).value(),
            certificateFingerprint(makeSelfSignedIdentity()->certificatePem).value())
      << "every identity has a key of its own";
}

// The state folder keeps one identity: made once, with private modes, and
// read back unchanged by every later start.
TEST(TlsIdentity, MadeOnceInTheStateFolder) {
  const std::string dir = std::string(std::getenv("HOME")) + "/state-test/qwibit-phone";
  // Starts without the folder, so the first call has to make it as well as the pair.
  fs::remove_all(dir);
  const auto first = stateIdentity(dir);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/tls_key.pem"), 0600u);
  EXPECT_EQ(modeOf(dir + "/tls_cert.pem"), 0644u);
  const auto second = stateIdentity(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->certificatePem, first->certificatePem);
  EXPECT_EQ(second->privateKeyPem, first->privateKeyPem);

  // A key without its certificate is not replaced by a new pair.
  fs::remove(dir + "/tls_cert.pem");
  const auto half = stateIdentity(dir);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().text, dir + "/tls_key.pem 旁边缺少 " + dir + "/tls_cert.pem；删除 " + dir +
                                   "/tls_key.pem 即可生成新的证书（桌面端随后会看到新的密钥）");
}

}  // namespace
}  // namespace qwibit::phone
