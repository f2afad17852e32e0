#include "device/proxy_settings.h"

#include <string_view>

namespace qwibit {
namespace {

bool isNoProxyWildcard(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProxySettings proxyFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  auto firstSet = [&](const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
      if (const char* v = lookup(name); v != nullptr && *v != '\0') return std::string(v);
    }
    return std::string();
  };
  ProxySettings s;
  s.proxy = firstSet("HTTP_PROXY", "http_proxy");
  const std::string noProxy = firstSet("NO_PROXY", "no_proxy");
  if (s.proxy.empty() || isNoProxyWildcard(noProxy)) return {};
  s.noProxy = noProxy;
  if (!s.noProxy.empty()) s.noProxy += ',';
  s.noProxy += "localhost,127.0.0.0/8,::1";
  return s;
}

}  // namespace qwibit
