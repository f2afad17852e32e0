// The name qwibit-phone announces itself under unless it is given one.
#pragma once

#include <string>

namespace qwibit::phone {

// The host name, cut to 63 bytes between characters; "qwibit-phone" when
// the system gives none.
std::string defaultAnnouncedName();

}  // namespace qwibit::phone
