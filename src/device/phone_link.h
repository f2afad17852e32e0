// What the keyboard's actions need from a phone: one signed request, and
// whether a failed one may have been applied. DeviceLink is the real one;
// tests hold a phone in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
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

  // The text of the phone's focused field, read with a signed POST "/text"
  // that carries the envelope alone; nullopt when the phone does not offer
  // the read (it answers 404). Errors as postSigned's, and
  // kReadTooLong or "<kReadMalformed><why>" for an answer longer than
  // kMaxReadBytes or one that is not {"text": "..."}. Safe from many threads.
  virtual Result<std::optional<std::string>> readText(const PhoneAddress& phone) = 0;
};

// The most of a read's answer that the desktop takes.
inline constexpr std::size_t kMaxReadBytes = 1 << 20;
inline constexpr std::string_view kReadTooLong = "手机回复的文字超过 1 MiB，没有读取";
inline constexpr std::string_view kReadMalformed = "手机对 POST /text 的回复不是 {\"text\": \"…\"}: ";
// A read that the phone does not offer, as 取回 reports it.
inline constexpr std::string_view kReadUnsupported = "手机不支持取回文字";

}  // namespace qwibit
