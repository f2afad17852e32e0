/*
 * Builds the announced name from the system's host name, and the TXT strings from the optional key
 * fingerprint; the two functions share no state.
 */
#include "announced_name.h"

#include <string_view>

#include "pairing/host_name.h"
#include "text/utf8.h"

namespace qwibit::phone {

std::string defaultAnnouncedName() {
  const std::string host = hostName();
  const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
  std::size_t end = 0;
  while (end < host.size()) {
    const std::size_t length = validUtf8Length(bytes + end, host.size() - end);
    // Checked before the character is added, so end stays at most 63 and on a character boundary.
    if (length == 0 || end + length > 63) break;
    end += length;
  }
  return end ? host.substr(0, end) : "qwibit-phone";
}

std::vector<std::string> announcedTxt(const std::optional<Fingerprint>& fingerprint) {
  if (!fingerprint) return {"v=1", "tls=0"};
  // The pin's base64, as known_phones.txt holds it after "sha256//".
  return {"v=1", "tls=1", "pk=" + pinOfFingerprint(*fingerprint).substr(std::string_view("sha256//").size())};
}

}  // namespace qwibit::phone
