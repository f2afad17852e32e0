// Reading the phone's text into the mirror and the page: the page then shows
// what the phone holds, and every later edit lands where the user made it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/mirror.h"
#include "common/error.h"
#include "device/phone_link.h"

namespace qwibit {

struct PhoneText {
  std::string phone;  // what the phone holds, and now the mirror's entry
  // What the page shows: the phone's text, followed by what `pageText` held
  // that the phone lacks by the mirror's account (the entry is then behind,
  // so that the next edit sends it).
  std::string page;

  bool operator==(const PhoneText&) const = default;
};

// Reads the phone's text through `link` and makes it the entry of `phone`.
// `pageText` is the page's text when it asked. nullopt when the phone does
// not offer the read; its error, unchanged, when the read fails; the mirror
// is left as it was in both cases. Runs in the phone's queue.
Result<std::optional<PhoneText>> readPhoneText(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone,
                                               std::string_view pageText);

// What the page shows after a read that found `phoneText`, when the page held
// `pageText` and the mirror `entry`: the page's text itself while the phone
// still holds the entry's text (so an edit it missed, mid-text included,
// stays), else the phone's text followed by what the page added after the
// entry's text. Pure.
std::string pageAfterRead(const Mirror::Entry& entry, std::string_view phoneText, std::string_view pageText);

}  // namespace qwibit
