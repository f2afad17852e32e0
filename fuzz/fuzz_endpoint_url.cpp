// endpointURL on any typed address: it must not crash; a URL is "http://" or
// "https://", a host and port with nothing that could change where it goes, and the path;
// the failures are the empty and the invalid address. phoneOrigin agrees
// with it, and an origin is its own origin, as is the URL's start: one phone
// has one origin however it is spelt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/endpoint_url.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kPaths[] = {"/insert", "/input", "/delete", "/key/return"};
  if (size == 0) return 0;
  // The first byte picks the path; the rest is the address.
  const std::string_view path = kPaths[data[0] % 4];
  const std::string_view address(reinterpret_cast<const char*>(data) + 1, size - 1);
  const qwibit::Result<std::string> url = qwibit::endpointURL(address, path);
  const qwibit::Result<std::string> origin = qwibit::phoneOrigin(address);
  check(url.has_value() == origin.has_value());
  if (origin) {
    check(qwibit::phoneOrigin(*origin).value_or("") == *origin);
    check(qwibit::phoneOrigin(std::string_view(*url).substr(0, url->size() - path.size())).value_or("") == *origin);
  } else {
    check(origin.error().text == url.error().text);
  }
  if (!url) {
    check(url.error().text == "IP地址不能为空" || url.error().text.starts_with("IP地址无效: "));
    // Control characters are shown escaped, never raw.
    for (const char c : url.error().text) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return 0;
  }
  const std::size_t schemeLength = url->starts_with("https://") ? 8 : 7;
  check(url->starts_with("http://") || schemeLength == 8);
  check(url->ends_with(path));
  const std::string_view hostPort =
      std::string_view(*url).substr(schemeLength, url->size() - schemeLength - path.size());
  check(!hostPort.empty());
  for (const char c : hostPort) {
    const auto u = static_cast<unsigned char>(c);
    check(u > 0x20 && u < 0x7F && c != '/' && c != '?' && c != '#' && c != '@' && c != '\\' && c != '%');
  }
  check(hostPort.find(':') != std::string_view::npos);
  return 0;
}
