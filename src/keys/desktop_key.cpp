// Reveal of the desktop's key from its settings.
#include "keys/desktop_key.h"

#include "keys/openssl_handle.h"

namespace qwibit {

std::string revealEmbeddedString(const std::vector<Bytes>& fragments, const Bytes& mask) {
  std::string out;
  std::size_t total = 0;
  // Sized up front so that appending does not reallocate and leave partial copies of the key text
  // in freed memory.
  for (const auto& f : fragments) total += f.size();
  out.reserve(total);
  std::size_t n = 0;
  for (const auto& fragment : fragments) {
    for (const std::uint8_t b : fragment) {
      // With a 3-byte mask and fragments of 2 and 4 bytes, the second fragment starts at mask[2],
      // then wraps to mask[0].
      const std::uint8_t m = mask.empty() ? 0 : mask[n % mask.size()];
      out.push_back(static_cast<char>(b ^ m));
      ++n;
    }
  }
  return out;
}

Result<std::string> embeddedPrivateKeyBase64() {
  auto settings = loadKeySettings();
  if (!settings) return fail(std::move(settings.error()));
  std::string keyText = revealEmbeddedString(settings->fragments, settings->revealMask);
  // Only after the reveal, which reads the fragments and mask; the returned text is then the
  // caller's to wipe.
  wipeKeySettings(*settings);
  return keyText;
}

Result<PkeyHandle> signingKeyFromSettings(const KeySettings& settings) {
  std::string keyText = revealEmbeddedString(settings.fragments, settings.revealMask);
  WipeOnExit wipeText(keyText);
  return privateKeyFromBase64(keyText);
}

Result<PkeyHandle> desktopPrivateKey() {
  auto keyText = embeddedPrivateKeyBase64();
  if (!keyText) return fail(keyText.error());
  WipeOnExit wipeText(*keyText);
  return privateKeyFromBase64(*keyText);
}

}  // namespace qwibit
