// Where device requests go: straight to the phone, or through the proxy that
// the environment names.
#pragma once

#include <functional>
#include <string>

namespace qwibit {

// `proxy` empty for direct; `noProxy` a libcurl host list.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
};

// HTTP_PROXY, else http_proxy (the first non-empty), and NO_PROXY, else
// no_proxy. Loopback addresses and localhost are never sent through the
// proxy, and "*" in the no-proxy list turns the proxy off.
ProxySettings proxyFromEnvironment(const std::function<const char*(const char*)>& lookup);

}  // namespace qwibit
