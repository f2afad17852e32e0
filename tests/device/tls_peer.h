// What a test peer needs to speak TLS: an OpenSSL server context holding an
// identity made the reference receiver's way.
#pragma once

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

#include "keys/openssl_handle.h"
#include "tls_identity.h"

namespace qwibit::test {

// A server context for `identity`, TLS 1.2 and newer; throws when OpenSSL
// refuses it (a test's own setup failing).
inline std::shared_ptr<SSL_CTX> serverTlsContext(const phone::TlsIdentity& identity) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  BioHandle cert(BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
  BioHandle key(BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())));
  X509* x = cert ? PEM_read_bio_X509(cert.get(), nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* k = key ? PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr) : nullptr;
  const bool ok = ctx && x && k && SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) == 1 &&
                  SSL_CTX_use_certificate(ctx.get(), x) == 1 && SSL_CTX_use_PrivateKey(ctx.get(), k) == 1;
  X509_free(x);
  EVP_PKEY_free(k);
  if (!ok) throw std::runtime_error("test TLS context: OpenSSL refused the identity");
  return ctx;
}

}  // namespace qwibit::test
