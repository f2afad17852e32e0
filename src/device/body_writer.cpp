/*
 * Writes the fields as one JSON object in the order the map yields them, with a comma before each
 * member but the first.
 */
#include <charconv>
#include <string>
#include <variant>

#include "device/body_writer.h"
#include "text/json_escape.h"

namespace qwibit {

std::string encodeBody(const FieldMap& fields) {
  std::string out;
  out.reserve(256);
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, name);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      appendJsonString(out, *text);
    } else {
      // The longest value, -9223372036854775808, takes 20 characters, so to_chars can't run out of
      // room.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(value)).ptr;
      out.append(digits, end);
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace qwibit
