// Finding, reading and parsing the key settings file.
#include "keys/key_settings.h"

#include <mutex>
#include <string>
#include <vector>

#include "common/executable_dir.h"
#include "common/file_io.h"
#include "common/private_file.h"
#include "config/user_config_dir.h"
#include "keys/openssl_handle.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

// These two names are shared by the parser and formatKeySettings, so a change alters both what is
// written and what is accepted.
constexpr std::string_view kMaskKey = "revealMask";
constexpr std::string_view kFragmentsKey = "desktopKeyFragments";
// The file holds a few hundred bytes; anything far bigger is not ours.
constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;

// '\r' counts as blank, so files with Windows line ends parse too.
std::string_view trimAscii(std::string_view s) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Details name a line by its number only: its content may be key material.
Error malformed(std::string_view origin, const std::string& detail) {
  return Error("密钥设置文件 " + std::string(origin) + " 格式不正确：" + detail +
               "；请运行 qwibit-keygen --force 重新生成密钥，并在手机端录入新的公钥");
}

std::string lineNote(std::size_t line, std::string_view what) {
  return "第 " + std::to_string(line) + " 行" + std::string(what);
}

// An empty value is a valid, empty list. One piece that isn't hex rejects the whole list.
std::optional<std::vector<Bytes>> parseFragments(std::string_view value) {
  std::vector<Bytes> out;
  if (value.empty()) return out;
  for (;;) {
    const auto comma = value.find(',');
    // Without a comma the position is npos and substr takes the rest, which is the last piece.
    auto bytes = hexDecode(trimAscii(value.substr(0, comma)));
    if (!bytes) return std::nullopt;
    out.push_back(std::move(*bytes));
    if (comma == std::string_view::npos) return out;
    value.remove_prefix(comma + 1);
  }
}

// The places next to the program. Its folder can't change while it runs, and
// finding it costs a system call, so that is done once (again after a failure).
// Never destroyed: request threads may still look here while the process exits.
std::vector<std::string> besideProgram() {
  static auto& mu = *new std::mutex;
  static auto& known = *new std::vector<std::string>;
  std::lock_guard lock(mu);
  // Empty means not worked out yet: a failed look-up leaves it so, and the next call tries again.
  if (known.empty()) {
    if (auto dir = executableDir()) {
      const std::string name(kKeySettingsFileName);
      known = {cleanPath(*dir + "/" + name), cleanPath(*dir + "/../share/qwibit/" + name)};
    }
  }
  return known;
}

}  // namespace

// The order is the precedence: the per-user file wins over those next to the program.
std::vector<std::string> keySettingsCandidates() {
  const std::string name(kKeySettingsFileName);
  std::vector<std::string> out;
  if (auto dir = appConfigDir()) out.push_back(*dir + "/" + name);
  const auto beside = besideProgram();
  out.insert(out.end(), beside.begin(), beside.end());
  return out;
}

// Only existence decides. A file that exists but can't be read or parsed is not skipped in favour
// of a later candidate; readKeySettingsFile reports it instead.
Result<std::string> findKeySettingsFile(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    if (pathExists(path)) return path;
  }
  std::string searched;
  for (const auto& path : candidates) {
    if (!searched.empty()) searched += "、";
    searched += path;
  }
  return fail("未找到密钥设置文件 " + std::string(kKeySettingsFileName) + "（已查找：" + searched +
              "）；请运行 qwibit-keygen 生成密钥，并在手机端录入它打印的公钥和 key id");
}

// The file's own mode and owner come first, then its folder: someone able to write in the folder
// could swap a file whose own mode is strict.
Status checkKeySettingsPrivacy(const std::string& path, const FileAccess& access) {
  if (Status s = checkFileMode(kKeySettingsWhat, path, access, kGroupOrOthersReadWrite); !s) return s;
  return checkFolderOf(kKeySettingsWhat, path);
}

Result<KeySettings> readKeySettingsFile(const std::string& path) {
  FileAccess access;
  auto text = readWholeFile(path, kMaxSettingsFileSize, &access);
  if (!text) {
    return fail(Error(
        "无法读取密钥设置文件: " + text.error().text + "；请检查它的权限，或运行 qwibit-keygen --force 重新生成密钥",
        text.error()));
  }
  // Judged from the access data filled in by the read, not from a separate look-up here. The text
  // is already in memory by then, so a refusal also goes on to the wipe below instead of returning
  // early.
  Status privacy = checkKeySettingsPrivacy(path, access);
  Result<KeySettings> settings = privacy ? parseKeySettings(*text, path) : fail(std::move(privacy.error()));
  wipe(text->data(), text->size());
  return settings;
}

Result<KeySettings> loadKeySettings() {
  auto path = findKeySettingsFile(keySettingsCandidates());
  if (!path) return fail(std::move(path.error()));
  return readKeySettingsFile(*path);
}

// Takes one line at a time off the front of `text`. Both settings must appear exactly once, in
// either order, and a line that is neither a setting, a comment nor blank is an error.
Result<KeySettings> parseKeySettings(std::string_view text, std::string_view origin) {
  KeySettings settings;
  bool haveMask = false;
  bool haveFragments = false;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches what an editor shows.
    ++lineNo;
    const auto eol = text.find('\n');
    const std::string_view line = trimAscii(text.substr(0, eol));
    // Consumed before the `continue` below; otherwise a blank line would be read again forever.
    // The last line may lack its line feed.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;

    const auto eq = line.find('=');
    // A line without '=' becomes a key with no value and ends up as unrecognised, even if it
    // spells a known name.
    const std::string_view key = eq == std::string_view::npos ? line : trimAscii(line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? "" : trimAscii(line.substr(eq + 1));
    if (eq != std::string_view::npos && key == kMaskKey) {
      if (haveMask) return fail(malformed(origin, lineNote(lineNo, "重复设置了 revealMask")));
      auto mask = hexDecode(value);
      if (!mask) return fail(malformed(origin, lineNote(lineNo, "的 revealMask 不是有效的十六进制")));
      // 21 bytes are 42 hex digits. The error gives the two lengths, not the value.
      if (mask->size() != kRevealMaskSize) {
        return fail(malformed(origin, "revealMask 需要 " + std::to_string(kRevealMaskSize) + " 字节，当前 " +
                                          std::to_string(mask->size()) + " 字节"));
      }
      settings.revealMask = std::move(*mask);
      haveMask = true;
    } else if (eq != std::string_view::npos && key == kFragmentsKey) {
      // A second occurrence is refused, so neither the first nor the last silently wins.
      if (haveFragments) {
        return fail(malformed(origin, lineNote(lineNo, "重复设置了 desktopKeyFragments")));
      }
      auto fragments = parseFragments(value);
      if (!fragments) {
        return fail(malformed(origin, lineNote(lineNo, "的 desktopKeyFragments 不是以逗号分隔的十六进制")));
      }
      settings.fragments = std::move(*fragments);
      haveFragments = true;
    } else {
      return fail(malformed(origin, lineNote(lineNo, "无法识别")));
    }
  }
  if (!haveMask) return fail(malformed(origin, "缺少 revealMask"));
  // Flags are used instead of testing for emptiness, because "desktopKeyFragments=" with nothing
  // after it is present and valid.
  if (!haveFragments) return fail(malformed(origin, "缺少 desktopKeyFragments"));
  return settings;
}

// Fragment bounds survive the round trip: bytes 01 02 and 03 in two fragments are written as
// "0102,03". The result contains the key, so writeKeySettingsFile wipes its copy after use.
std::string formatKeySettings(const KeySettings& settings) {
  std::string out = "# Qwibit键盘 desktop signing key, made by qwibit-keygen. Keep this file private.\n";
  out += std::string(kMaskKey) + "=" + hexEncode(settings.revealMask) + "\n";
  out += std::string(kFragmentsKey) + "=";
  for (std::size_t i = 0; i < settings.fragments.size(); ++i) {
    if (i) out += ',';
    out += hexEncode(settings.fragments[i]);
  }
  out += '\n';
  return out;
}

// Overwrites the bytes where they lie; the vectors keep their sizes, so the settings still look
// filled but no longer yield the key.
void wipeKeySettings(KeySettings& settings) {
  wipe(settings.revealMask.data(), settings.revealMask.size());
  for (auto& f : settings.fragments) wipe(f.data(), f.size());
}

}  // namespace qwibit
