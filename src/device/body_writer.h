// The wire body of a device request.
#pragma once

#include <string>

#include "signing/field_map.h"

namespace qwibit {

// One JSON object, members in byte order, no white space, integers plain,
// strings HTML-safe escaped. Pure; any thread.
std::string encodeBody(const FieldMap& fields);

}  // namespace qwibit
