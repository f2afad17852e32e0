// Device requests: one signed JSON POST to the phone.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/field_map.h"

namespace qwibit {

// Signs `fields` and sends them as the JSON body of `method` `path` to the
// phone at `address` (already trimmed), waiting at most 5 seconds. Nothing on
// a 2xx status; otherwise the error text, unchanged from where it was made:
// "IP地址不能为空", a key error, the HTTP client's text, or
// "<method> <path> failed: <status text> <trimmed start of body>".
// Safe to call from many threads at once.
Status postSigned(std::string_view address, std::string_view method, std::string_view path,
                  const FieldMap& fields);

// "http://host:port" + path for a typed address, or "IP地址不能为空".
Result<std::string> endpointURL(std::string_view address, std::string_view path);

// The wire body: one JSON object, members in byte order, no white space,
// integers plain, strings HTML-safe escaped.
std::string encodeBody(const FieldMap& fields);

}  // namespace qwibit
