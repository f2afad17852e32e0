// What qwibit-phone announces itself with: the name unless it is given one,
// and its TXT strings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keys/fingerprint.h"

namespace qwibit::phone {

// The host name, cut to 63 bytes between characters; "qwibit-phone" when
// the system gives none.
std::string defaultAnnouncedName();

// "v=1", then "tls=0"; or for an HTTPS receiver whose key has `fingerprint`,
// "tls=1" and "pk=<standard padded base64 of it>".
std::vector<std::string> announcedTxt(const std::optional<Fingerprint>& fingerprint);

}  // namespace qwibit::phone
