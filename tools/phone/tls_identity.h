// The receiver's TLS identity: a certificate and its private key, as PEM.
// A phone's certificate is self-signed; the desktop knows it by the SHA-256
// of its public key, so the key must stay the same across restarts.
#pragma once

#include <string>

#include "common/error.h"
#include "keys/fingerprint.h"

namespace qwibit::phone {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;  // PKCS #8
};

// A fresh P-256 key and a self-signed certificate for it (CN "qwibit-phone",
// valid from a day ago for 100 years, SHA-256 signature).
Result<TlsIdentity> makeSelfSignedIdentity();

// The certificate and key files named on the command line, as they are.
Result<TlsIdentity> readIdentity(const std::string& certFile, const std::string& keyFile);

// "tls_cert.pem" and "tls_key.pem" in `dir`, made with makeSelfSignedIdentity
// when neither exists (the folder 0700, the key 0600, the certificate 0644;
// each written whole or not at all). One without the other is an error.
Result<TlsIdentity> stateIdentity(const std::string& dir);

// Where the receiver keeps its state: $XDG_STATE_HOME/qwibit-phone, else
// $HOME/.local/state/qwibit-phone. Creates nothing.
Result<std::string> phoneStateDir();

// The fingerprint of the certificate's public key (its DER
// SubjectPublicKeyInfo), as the desktop pins it.
Result<Fingerprint> certificateFingerprint(const std::string& certificatePem);

}  // namespace qwibit::phone
