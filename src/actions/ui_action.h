// One UI action message, as the page posts it.
#pragma once

#include <string>

namespace qwibit {

struct uiAction {
  std::string Action;  // compared exactly, never trimmed
  std::string IP;      // the phone's address; trimmed once read
  std::string Text;    // used exactly as received
};

}  // namespace qwibit
