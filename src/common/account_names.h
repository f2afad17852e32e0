// The names of users and groups, for messages that say who may do what.
#pragma once

#include <string>

namespace qwibit {

// The user's login name, or "uid <n>" when the system knows none. Any thread.
std::string userName(unsigned uid);

// The group's name, or "gid <n>" when the system knows none. Any thread.
std::string groupName(unsigned gid);

}  // namespace qwibit
