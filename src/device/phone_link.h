// What the keyboard's actions need from a phone: one signed request, and
// whether a failed one may have been applied. DeviceLink is the real one;
// tests hold a phone in memory.
#pragma once

#include <expected>
#include <string_view>

#include "common/error.h"
#include "device/phone_address.h"
#include "signing/field_map.h"

namespace qwibit {

// A request that failed. `maybeApplied` is false when the phone certainly did
// not act on it: nothing of its body left this process (no address, a key
// error, a refused or unresolvable connection, a phone whose TLS key is not
// the one pinned), or the phone answered with a status outside 200-299. It
// is true when the phone may have taken it (a time limit or a connection lost
// after sending).
struct PostFailure {
  Error error;
  bool maybeApplied = false;
};
using PostResult = std::expected<void, PostFailure>;

// The outcome without the failure's kind, for callers that only report it.
inline Status statusOf(PostResult result) {
  if (!result) return fail(std::move(result.error().error));
  return {};
}

class PhoneLink {
 public:
  virtual ~PhoneLink() = default;

  // Signs `fields` and POSTs them as the JSON body of `path` to `phone`,
  // failing first, with nothing signed or sent, when the address reaches no
  // phone (its origin's error, unchanged). Safe from many threads at once.
  virtual PostResult postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) = 0;
};

}  // namespace qwibit
