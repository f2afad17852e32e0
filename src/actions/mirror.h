// The realtime text mirror: for each phone the text it was last brought to,
// so that realtime input travels to the phone as edits.
//
// Entries are keyed by the phone (PhoneAddress::key), so every spelling of one
// address shares one, and are only added or replaced. The delivery queues run
// the actions of one phone one at a time and in page order, so an entry is
// read, diffed and stored in that order.
//
// When a request fails and the phone certainly did not apply it (nothing of
// it was sent, or the phone answered outside 2xx), the entry goes back to
// what the phone holds and is marked behind the page, so the next edit
// carries the missed text again. When the phone may have applied it (a time
// limit or a connection lost after sending), the entry stays advanced:
// applying an edit twice would be worse than missing one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "device/phone_link.h"
#include "text/diff_text.h"

namespace qwibit {

class Mirror {
 public:
  struct Entry {
    std::string text;     // what the phone was last brought to
    bool behind = false;  // a failed edit was rolled back and none has succeeded since
    std::string page;     // while behind: the text the page last asked for

    bool operator==(const Entry&) const = default;
  };

  // The entry of `key`; empty and not behind when it has none. Any thread.
  Entry entry(std::string_view key) const;

  // Whether the entry of `key` is behind the page, without copying its text.
  // Any thread.
  bool behind(std::string_view key) const;

  // Whether `key` has an entry at all: something was sent to or read from
  // that phone in this run. Any thread.
  bool known(std::string_view key) const;

  // The edit that brings the phone from the entry of `key` to `text`
  // (caretEdit), diffed in place rather than on a copy of the entry (a
  // realtime entry is the page's whole text). Any thread.
  TextEdit editTo(std::string_view key, std::string_view text) const;

  // Sets the entry and returns the one it replaced. Any thread.
  Entry exchange(std::string_view key, Entry entry);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
};

// The four actions of the mirror, for `phone`. Each sends through `link` and
// returns its error unchanged; the actions of one phone must not run
// concurrently.

// "realtime": the edit from the entry to `text` goes to "/input", and the
// entry becomes `text`; nothing is sent when they are equal.
Status postRealtime(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text);

// "realtimeDelete" (Backspace on an empty page): one deletion, after an edit
// that first brings the phone to the empty text when its entry is behind.
Status postRealtimeDelete(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone);

// "delete" (the page's text after dropping its last character): the entry
// becomes `text`, then postDelete(count). When the entry is behind, the one
// edit from the entry to `text` goes to "/input" instead.
Status postDeleteSync(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::int64_t count,
                      std::string_view text);

// "clear": the entry becomes `text`, then deletions of at most 200 each,
// one after another while they succeed, until they cover the longer of 400
// code points and the entry's former length; the first error is returned.
Status postClear(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text);

// "return" (realtime Enter): the phone presses its Enter key, with `text`
// typed before it ("/key/return"). A chat app sends its message and empties
// its field, so once the phone has taken it, or may have, the entry becomes
// the empty text and the next message starts from nothing. A certain refusal
// leaves the entry as it was: the phone still holds the message. When the
// entry is behind, the edit it missed goes first, so that the key never
// sends a message without its last words.
PostResult postReturn(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text);

// POST "/delete" with "count" = count (a count of 0 or less sends 1).
PostResult postDelete(PhoneLink& link, const PhoneAddress& phone, std::int64_t count);

}  // namespace qwibit
