// Owners of libcurl's handles, and what every handle of the transport sets.
// Only the transport's own files include this.
#pragma once

#include <curl/curl.h>

#include "common/handle.h"
#include "device/proxy_settings.h"

namespace qwibit {

using Easy = Handle<CURL, curl_easy_cleanup>;
using Slist = Handle<curl_slist, curl_slist_free_all>;
using Url = Handle<CURLU, curl_url_cleanup>;
using Share = Handle<CURLSH, curl_share_cleanup>;

// libcurl's start-up, once per process, and SIGPIPE ignored. Called at the
// first request, not at start: it loads OpenSSL's tables, memory that a
// window nobody sends from never needs.
void initCurl();

// What every handle of ours sets, whether it sends a request or only meets
// the phone: errors into `errorText` (CURL_ERROR_SIZE bytes), no signals,
// and the proxy settings, no proxy at all when `url`'s host is loopback
// (isLoopbackHost).
void useCommonOptions(CURL* h, char* errorText, const ProxySettings& proxy, CURLU* url);

// A phone's certificate is its own, self-signed: no authority vouches for
// it and no name is checked. `pin` (null for none) is checked by libcurl
// once the handshake is done and before the request is written.
void useTls(CURL* h, const char* pin);

}  // namespace qwibit
