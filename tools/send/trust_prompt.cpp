/*
 * Builds the callback that settles a key not seen before: success trusts it, an error refuses it.
 * Without both streams it refuses with untrustedText, whose prefix makes main print it line by
 * line; otherwise it asks and reads one line.
 */
#include "trust_prompt.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "keys/fingerprint.h"
#include "text/printable_text.h"

namespace qwibit::send {
namespace {

std::string trimmedLower(std::string_view s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One line from `in`, at most a few bytes kept: an answer is a word.
std::string readAnswer(std::FILE* in) {
  std::string line;
  // The rest of a long line is still consumed, just not stored. End of input before any character
  // leaves an empty answer, which refuses.
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
    if (line.size() < 16) line += static_cast<char>(c);
  }
  return line;
}

}  // namespace

std::string untrustedText(const NewKey& key) {
  // Without its spaces the fingerprint is a single argument in the suggested command.
  std::string compact = displayFingerprint(key.fingerprint);
  std::erase(compact, ' ');
  return std::string(kUntrustedPrefix) + key.origin + " 出示的证书从没见过，证书指纹:\n" +
         displayFingerprint(key.fingerprint) + "\n与手机端显示的指纹核对无误后，这样发送:\n  qwibit-send --trust " +
         compact + " --to " + key.origin + " …\n或者在终端上运行 qwibit-send 回答 y，或加 --trust-new，记住这台手机。";
}

TrustAsker trustAsker(Terminal terminal) {
  return [terminal](const NewKey& key) -> Status {
    if (!terminal.in || !terminal.out) return fail(untrustedText(key));
    std::fprintf(terminal.out,
                 "手机 %s 出示的证书从没见过，证书指纹:\n%s\n请与手机端显示的指纹核对。信任这台手机吗？[y/N] ",
                 printableText(key.origin).c_str(), displayFingerprint(key.fingerprint).c_str());
    // The question doesn't end in a line feed, so a buffered stream could hold it back while the
    // answer is awaited.
    std::fflush(terminal.out);
    const std::string answer = trimmedLower(readAnswer(terminal.in));
    if (answer == "y" || answer == "yes") return {};
    return fail("没有信任手机 " + key.origin + " 的证书，什么也没有发出");
  };
}

}  // namespace qwibit::send
