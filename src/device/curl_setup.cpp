#include "device/curl_setup.h"

#include <csignal>

namespace qwibit {

void initCurl() {
  static const bool ready = [] {
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a write to a
    // peer that closed would otherwise kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)ready;
}

void useCommonOptions(CURL* h, char* errorText, const ProxySettings& proxy, CURLU* url) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  bool direct = proxy.proxy.empty();
  if (char* host = nullptr; !direct && curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    direct = isLoopbackHost(host);
    curl_free(host);
  }
  // "" is no proxy, the environment's included.
  curl_easy_setopt(h, CURLOPT_PROXY, direct ? "" : proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void useTls(CURL* h, const char* pin) {
  // Loading the system's authorities would cost every handshake milliseconds
  // for nothing.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, pin);
}

}  // namespace qwibit
