// Where device requests go: straight to the phone, or through the proxy that
// the environment names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qwibit {

// `proxy` empty for direct; `noProxy` a libcurl host list.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
};

// HTTP_PROXY, else http_proxy (the first non-empty), and NO_PROXY, else
// no_proxy. Loopback addresses and localhost are never sent through the
// proxy (they are added to the no-proxy list, and isLoopbackHost is asked
// for each request besides), and "*" in the no-proxy list turns the proxy
// off.
ProxySettings proxyFromEnvironment(const std::function<const char*(const char*)>& lookup);

// Whether `host` (a URL's host; an IPv6 address with or without its
// brackets) is this machine whatever the resolver says: localhost and names
// under .localhost (a trailing dot allowed, any letter case), 127.0.0.0/8,
// ::1 and the IPv4-mapped ::ffff:127.0.0.0/104, and the unspecified
// addresses 0.0.0.0, :: and ::ffff:0.0.0.0, which a connection takes for
// this machine too. Requests to it never go
// through a proxy; libcurl's no-proxy list can't be trusted with the last
// (libcurl 7.88 compares an IPv6 host with it as a name). Pure.
bool isLoopbackHost(std::string_view host);

}  // namespace qwibit
