#include "announced_name.h"

#include "pairing/host_name.h"
#include "text/utf8.h"

namespace qwibit::phone {

std::string defaultAnnouncedName() {
  const std::string host = hostName();
  const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
  std::size_t end = 0;
  while (end < host.size()) {
    const std::size_t length = validUtf8Length(bytes + end, host.size() - end);
    if (length == 0 || end + length > 63) break;
    end += length;
  }
  return end ? host.substr(0, end) : "qwibit-phone";
}

}  // namespace qwibit::phone
