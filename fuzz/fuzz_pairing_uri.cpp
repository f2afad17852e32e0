// parsePairingUri on any text, as a phone reads what its camera saw: it must
// not crash, and what it accepts is written back by pairingUri into a URI
// that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pairing/pairing_uri.h"
#include "text/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = qwibit::parsePairingUri(text);
  if (!read) {
    check(read.error().text.starts_with("配对链接无效："));
    return 0;
  }
  check(!read->keyId.empty() && qwibit::isValidUtf8(read->keyId) && qwibit::isValidUtf8(read->name));
  const auto again = qwibit::parsePairingUri(qwibit::pairingUri(read->keyId, read->point, read->name));
  check(again && *again == *read);
  return 0;
}
