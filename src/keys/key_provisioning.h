// Making a new desktop key and its settings file (qwibit-keygen).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "keys/key_settings.h"

namespace qwibit {

// Four fragments of 11 bytes hold the 44-character key text.
inline constexpr std::size_t kKeyFragmentSize = 11;

// A fresh key: d uniformly random in [1, n-1] from the secure random source,
// a fresh random mask, and the key text scrambled into 11-byte fragments.
Result<KeySettings> generateKeySettings();

// The inverse of revealEmbeddedString: `keyText` XOR the mask, cut into
// fragments of `fragmentSize` bytes (the last one may be shorter; 0 means
// one fragment).
KeySettings scrambleKeyText(std::string_view keyText, const Bytes& mask, std::size_t fragmentSize);

// Writes formatKeySettings(settings) to `path` so that the file appears whole
// or not at all: missing parent folders are made with mode 0700, the file has
// mode 0600 from the start (a temporary file in the same folder, then moved
// into place). Unless `overwrite`, an existing file, even one that appears
// while this runs, is an error and stays as it was. A folder that others
// can write (and is not sticky) is refused, as readKeySettingsFile would
// refuse the key in it.
Status writeKeySettingsFile(const std::string& path, const KeySettings& settings, bool overwrite);

struct KeySettingsFileAtStart {
  std::string path;
  bool made = false;  // made just now: no phone knows this key yet
};

// The key settings file for a program that signs: the first of `candidates`
// that exists (as findKeySettingsFile looks) or, when none does, a new key
// written to `newFile` as writeKeySettingsFile writes it (made). When
// `newFile` is an error (the per-user folder is unknown), that error is
// returned instead of making one. A file that another process puts at
// `newFile` meanwhile is used as found.
Result<KeySettingsFileAtStart> findOrMakeKeySettingsFile(const std::vector<std::string>& candidates,
                                                         const Result<std::string>& newFile);

}  // namespace qwibit
