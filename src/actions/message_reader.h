// The reader of UI action messages: JSON text -> uiAction.
#pragma once

#include <string_view>

#include "actions/ui_action.h"
#include "common/error.h"

namespace qwibit {

// Reads one UI action message with the rules of Go's encoding/json for a
// struct of three strings:
// - the top level is an object or null (null gives three empty fields);
// - members in any order, unknown ones skipped (their values must still be
//   well-formed JSON, of any kind);
// - "action", "ip" and "text" match exactly or ASCII-case-insensitively;
//   the last occurrence wins, and null leaves the field as it was;
// - strings have their escapes decoded; each byte that is not valid UTF-8
//   and each unpaired surrogate escape becomes U+FFFD, so every field is
//   valid UTF-8.
// Malformed JSON fails with "invalid JSON: ..." and the byte offset; a field
// or top level of another kind fails with "json: ...". A malformed text is
// reported as such even when it also holds a value of the wrong kind.
// Pure; any thread.
Result<uiAction> readUIAction(std::string_view json);

}  // namespace qwibit
