// The key settings file: its format and where it is looked for.
//
// The key settings live in a file "desktop_key.txt" (never in the program):
//   # comment lines allowed
//   revealMask=<21 bytes as lower-case hex>
//   desktopKeyFragments=<hex>,<hex>,<hex>,<hex>
// It is looked up, in this order: the per-user folder that holds
// "last_ip.txt" (appConfigDir()), the running executable's folder, then
// "../share/qwibit/" from the executable's folder. The first file that exists
// is used. The file holds the key scrambled (keys/desktop_key.h reveals it);
// no error text of this module ever holds its content. Wherever it is
// found, it is used only while it is the user's and no one else can read or
// change it: mode 0600 or stricter, in a folder of the user's (or root's)
// that no one else can write.
// Every function here is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "common/file_io.h"

namespace qwibit {

inline constexpr std::string_view kKeySettingsFileName = "desktop_key.txt";
// How errors about the file name it.
inline constexpr std::string_view kKeySettingsWhat = "密钥设置文件";
inline constexpr std::size_t kRevealMaskSize = 21;

struct KeySettings {
  Bytes revealMask;              // kRevealMaskSize bytes
  std::vector<Bytes> fragments;  // desktopKeyFragments, in order

  bool operator==(const KeySettings&) const = default;
};

// The places searched for the key settings file, in lookup order. A place
// that can't be worked out (no $HOME, say) is left out.
std::vector<std::string> keySettingsCandidates();

// The first of `candidates` that exists, or the error "未找到密钥设置文件
// desktop_key.txt（已查找：…）；请运行 qwibit-keygen …" naming all of them.
Result<std::string> findKeySettingsFile(const std::vector<std::string>& candidates);

// Nothing when the key settings file at `path`, whose mode and owner are
// `access`, is private: the running user's, neither group nor others may
// read or write it, and its folder is the user's (or root's) and no one
// else may write in it. Otherwise the error that names the path, the owner
// or the writer, and the command that fixes it (common/private_file.h).
Status checkKeySettingsPrivacy(const std::string& path, const FileAccess& access);

// Reads and parses one key settings file; errors name the file and say to
// run qwibit-keygen. A file that is not private (checkKeySettingsPrivacy) is
// refused before it is parsed.
Result<KeySettings> readKeySettingsFile(const std::string& path);

// findKeySettingsFile(keySettingsCandidates()) then readKeySettingsFile, now:
// a missing, unreadable or malformed file is an error (in Chinese) that names
// where the file was looked for and says to run qwibit-keygen. Programs that
// load the settings often keep them in a KeySettingsCache instead.
Result<KeySettings> loadKeySettings();

// Parses the text of a key settings file; `origin` names it in errors.
// Hex digits may be of either case; fragments may be of any number and length.
Result<KeySettings> parseKeySettings(std::string_view text, std::string_view origin);

// The text of a key settings file that parseKeySettings reads back.
std::string formatKeySettings(const KeySettings& settings);

// Overwrites the mask and the fragments, which together are the key.
void wipeKeySettings(KeySettings& settings);

}  // namespace qwibit
