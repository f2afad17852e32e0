// The realtime text mirror: for each device address the text last reported
// for it, so that realtime input travels to the phone as edits.
//
// Entries are keyed by the address exactly as given and are only added or
// replaced. The delivery queues run the actions of one address one at a time
// and in page order, so an entry is read, diffed and stored in that order.
// When a request fails and the phone certainly did not apply it (nothing of
// it was sent, or the phone answered outside 2xx), the entry goes back to the
// text it held before, so the next edit carries the missed text again. When
// the phone may have applied it (a time limit or a connection lost after
// sending), the entry stays advanced: applying an edit twice would be worse
// than missing one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "device/device_link.h"
#include "text/diff_text.h"

namespace qwibit {

class Mirror {
 public:
  // The entry of `address`; the empty text when it has none. Any thread.
  std::string text(std::string_view address) const;

  // The edit from the entry of `address` to `text`, diffed in place rather
  // than on a copy of the entry (a realtime entry is the page's whole text).
  // Any thread.
  TextEdit editTo(std::string_view address, std::string_view text) const;

  // Sets the entry and returns the text it held before. Any thread.
  std::string exchange(std::string_view address, std::string text);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> texts_;
};

// The four actions of the mirror. Each sends through `link` and returns its
// error unchanged; the actions of one address must not run concurrently.

// "realtime": diffs `text` against the entry and stores it, then sends the
// edit to "/input"; nothing is sent when the text is unchanged.
Status postRealtime(DeviceLink& link, Mirror& mirror, std::string_view address, std::string_view text);

// "realtimeDelete": the entry becomes empty, then one deletion.
Status postRealtimeDelete(DeviceLink& link, Mirror& mirror, std::string_view address);

// "delete": the entry becomes `text`, then postDelete(count).
Status postDeleteSync(DeviceLink& link, Mirror& mirror, std::string_view address, std::int64_t count,
                      std::string_view text);

// "clear": the entry becomes `text`, then two deletions of 200, the second
// only after the first succeeded; the first error is returned.
Status postClear(DeviceLink& link, Mirror& mirror, std::string_view address, std::string_view text);

// POST "/delete" with "count" = count (a count of 0 or less sends 1).
PostResult postDelete(DeviceLink& link, std::string_view address, std::int64_t count);

}  // namespace qwibit
