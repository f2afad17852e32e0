/*
 * Writes the pairing URI and reads it back. The reader first cuts the raw text at "&" and "=", and
 * only then decodes the values, so an encoded "%26" inside a host name can't split a member.
 * Presence, duplicates and the version are settled before any value is decoded.
 */
#include "pairing/pairing_uri.h"

#include <array>
#include <optional>

#include "text/hex_digit.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percentEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kDigits; as
    // unsigned, 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2 and is refused at i = 0, while "%41" has size 3
    // and goes on to give "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

std::unexpected<Error> invalid(const std::string& why) { return fail("配对链接无效：" + why); }

// A percent-encoded UTF-8 member.
Result<std::string> decodedText(std::string_view name, std::string_view value) {
  auto text = percentDecode(value);
  if (!text) return invalid(std::string(name) + " 的百分号编码无效");
  if (!isValidUtf8(*text)) return invalid(std::string(name) + " 不是有效的 UTF-8");
  return *text;
}

}  // namespace

std::string pairingUri(std::string_view keyId, std::span<const std::uint8_t> point, std::string_view name) {
  std::string uri(kPairingUriStart);
  uri += "v=";
  uri += kPairingVersion;
  uri += "&kid=" + percentEncode(keyId);
  uri += "&key=" + base64UrlEncode(point);
  uri += "&name=" + percentEncode(name);
  return uri;
}

Result<PairingInvite> parsePairingUri(std::string_view uri) {
  if (!uri.starts_with(kPairingUriStart)) return invalid("应以 " + std::string(kPairingUriStart) + " 开头");
  static constexpr std::array<std::string_view, 4> kMembers = {"v", "kid", "key", "name"};
  // Views into `uri`, not copies. An unset one is a missing member, which differs from a present
  // but empty value such as "name=".
  std::array<std::optional<std::string_view>, 4> values;
  std::string_view query = uri.substr(kPairingUriStart.size());
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view member = query.substr(0, amp);
    const auto eq = member.find('=');
    // Without "=" the whole member is the name, so a bare unknown word is skipped and a bare known
    // one is an error.
    const std::string_view name = member.substr(0, eq);
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (name != kMembers[i]) continue;
      if (eq == std::string_view::npos) return invalid("成员 " + std::string(name) + " 缺少 \"=\"");
      if (values[i]) return invalid("成员 " + std::string(name) + " 重复");
      // Only the first "=" separates; later ones stay in the value.
      values[i] = member.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!values[i]) return invalid("缺少成员 " + std::string(kMembers[i]));
  }
  const auto& [version, kid, key, name] = values;
  // Compared undecoded, so "v=%31" is refused. Coming before the decoding, it lets a URI of
  // another version fail for its version and not for how its values are encoded.
  if (*version != kPairingVersion) {
    // A short version is quoted so that the phone's author sees it; a long
    // one is nothing a person would type.
    return invalid(version->size() <= 8 && isValidUtf8(*version) ? "不支持的版本 v=" + std::string(*version)
                                                                 : std::string("不支持的版本"));
  }
  PairingInvite invite;
  auto keyId = decodedText("kid", *kid);
  if (!keyId) return fail(keyId.error());
  if (keyId->empty()) return invalid("kid 为空");
  invite.keyId = std::move(*keyId);
  auto point = base64UrlDecode(*key);
  if (!point) return fail(Error("配对链接无效：key 不是无填充的 base64url：" + point.error().text, point.error()));
  invite.point = std::move(*point);
  // May be empty, unlike kid: hostName() gives "" when the system can't tell.
  auto host = decodedText("name", *name);
  if (!host) return fail(host.error());
  invite.name = std::move(*host);
  return invite;
}

}  // namespace qwibit
