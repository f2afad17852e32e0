// endpointURL on any typed address: it must not crash; a URL is "http://",
// something, and the path; the only failure is the empty-address text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/post_signed.h"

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
  if (!url) {
    check(url.error().text == "IP地址不能为空");
    return 0;
  }
  check(url->starts_with("http://"));
  check(url->ends_with(path));
  check(url->size() > std::string_view("http://").size() + path.size());
  return 0;
}
