// This computer's name, as the phone shows it beside the paired key.
#pragma once

#include <string>

namespace qwibit {

// The host name (gethostname), or "" when the system can't tell: the name
// only helps a person tell desktops apart, so its absence stops nothing.
std::string hostName();

}  // namespace qwibit
