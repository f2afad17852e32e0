#include "ui/page_calls.h"

namespace qwibit {

std::string returnSettledScript(std::uint64_t number, bool taken) {
  return "returnSettled(" + std::to_string(number) + (taken ? ", true)" : ", false)");
}

}  // namespace qwibit
