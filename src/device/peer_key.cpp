// The phone's key, learnt on a connection that carries no request: part of
// device/http_transport.h.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "device/curl_setup.h"
#include "device/http_transport.h"
#include "device/request_url.h"
#include "keys/openssl_handle.h"

namespace qwibit {
namespace {

using X509Handle = Handle<X509, X509_free>;

// The fingerprint of the first certificate that CURLOPT_CERTINFO gathered:
// the peer's own.
std::optional<Fingerprint> leafFingerprint(CURL* h) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) {
    return std::nullopt;
  }
  for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
    const std::string_view text = field->data;
    if (!text.starts_with("Cert:")) continue;
    const std::string_view pem = text.substr(5);
    BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Handle cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
      ERR_clear_error();  // not reported: the caller says no certificate was read
      return std::nullopt;
    }
    Result<Fingerprint> fingerprint = fingerprintOfCertificate(cert.get());
    if (!fingerprint) return std::nullopt;
    return *fingerprint;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Fingerprint, HttpFailure> HttpTransport::peerKey(const HttpRequest& request) {
  initCurl();
  const auto failed = [&](std::string_view why) { return std::unexpected(requestFailure(request, why, false)); };
  auto url = parseRequestUrl(request);
  if (!url) return std::unexpected(std::move(url.error()));

  // A handle of its own, closed on return: its connection never carries a
  // request, and a full handshake (no session resumed) shows the key itself.
  Easy easy(curl_easy_init());
  if (!easy) return failed(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = easy.get();
  char errorText[CURL_ERROR_SIZE] = "";
  useCommonOptions(h, errorText, proxy_, url->get());
  curl_easy_setopt(h, CURLOPT_CURLU, url->get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(request.timeout.count(), 1)));
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  useTls(h, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    return failed(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
  }
  const std::optional<Fingerprint> fingerprint = leafFingerprint(h);
  if (!fingerprint) return failed("没有读到手机的证书");
  return *fingerprint;
}

}  // namespace qwibit
