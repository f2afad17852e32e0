/*
 * Decides whether requests go through a proxy, in two independent ways: once from the
 * environment's variables, giving a proxy with its exception list, and per host, by recognising
 * the names and addresses of this machine. Both are pure text and address checks, with no name
 * lookup.
 */
#include "device/proxy_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qwibit {
namespace {

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         std::ranges::equal(s.substr(s.size() - suffix.size()), suffix, [](char a, char b) {
           // Only `s` is folded, so `suffix` must be given in lower case.
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool isNoProxyWildcard(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProxySettings proxyFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  auto firstSet = [&](const char* upper, const char* lower) {
    // An empty variable counts as unset, so the lower-case name still gets its turn.
    for (const char* name : {upper, lower}) {
      if (const char* v = lookup(name); v != nullptr && *v != '\0') return std::string(v);
    }
    return std::string();
  };
  ProxySettings s;
  s.proxy = firstSet("HTTP_PROXY", "http_proxy");
  const std::string noProxy = firstSet("NO_PROXY", "no_proxy");
  // A wildcard anywhere in the list, as in "a.lan, *", gives both fields empty: direct for every
  // host.
  if (s.proxy.empty() || isNoProxyWildcard(noProxy)) return {};
  s.noProxy = noProxy;
  if (!s.noProxy.empty()) s.noProxy += ',';
  s.noProxy += "localhost,127.0.0.0/8,::1,::ffff:127.0.0.0/104";
  return s;
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127 || v4.s_addr == 0;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    // A mapped address holds its IPv4 form in the last four of 16 bytes.
    const std::uint8_t* mapped = &v6.s6_addr[12];
    return mapped[0] == 127 || (mapped[0] == 0 && mapped[1] == 0 && mapped[2] == 0 && mapped[3] == 0);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  // Needing equal length or a dot before the name keeps "notlocalhost" out.
  return endsWithNoCase(host, "localhost") &&
         (host.size() == std::string_view("localhost").size() || endsWithNoCase(host, ".localhost"));
}

}  // namespace qwibit
