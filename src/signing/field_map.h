// The body of one device request: field name -> text or integer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace qwibit {

using FieldValue = std::variant<std::string, std::int64_t>;

// std::map orders std::string keys by unsigned byte comparison, which is the
// member order of the wire body and of the canonical text.
using FieldMap = std::map<std::string, FieldValue, std::less<>>;

}  // namespace qwibit
