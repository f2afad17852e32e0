/*
 * Makes a new private key, hides its base64 text under a random mask and stores both in a settings
 * file. findOrMakeKeySettingsFile generates a key only when no candidate exists, then writes it
 * without permission to overwrite. The raw scalar and the key text are wiped once the settings are
 * built; the settings themselves still hold the key.
 */
#include "keys/key_provisioning.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "common/file_io.h"
#include "common/private_file.h"
#include "keys/ec_key.h"
#include "keys/openssl_handle.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

Result<Bytes> randomScalar() {
  auto group = p256Group();
  if (!group) return fail(group.error());
  ERR_clear_error();
  BignumHandle range(BN_new());
  BignumHandle d(BN_secure_new());
  if (!range || !d) return fail(opensslError("BN_new"));
  // Uniform in [0, n-2], then shifted to [1, n-1].
  if (!BN_copy(range.get(), EC_GROUP_get0_order(*group)) || !BN_sub_word(range.get(), 1) ||
      BN_priv_rand_range_ex(d.get(), range.get(), 0, nullptr) != 1 || !BN_add_word(d.get(), 1)) {
    return fail(opensslError("BN_priv_rand_range"));
  }
  Bytes out(32);
  // Padded to 32 bytes, since privateKeyFromBase64 refuses any other length; a small d keeps its
  // leading zeros.
  if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
    return fail(opensslError("BN_bn2binpad"));
  }
  return out;
}

Error alreadyExists(const std::string& path) {
  return Error("密钥设置文件已存在: " + path + "；如要替换它，请加 --force（替换后需在手机端重新录入新的公钥）");
}

}  // namespace

// The mask index runs on across fragments and doesn't restart. With 44 characters, fragments of 11
// and a mask of 21, new fragments start at 0, 11, 22 and 33, while character 21 is back at mask
// byte 0. An empty text gives no fragments, and an empty mask leaves the bytes as they are.
KeySettings scrambleKeyText(std::string_view keyText, const Bytes& mask, std::size_t fragmentSize) {
  KeySettings settings;
  settings.revealMask = mask;
  for (std::size_t i = 0; i < keyText.size(); ++i) {
    if (fragmentSize == 0 ? i == 0 : i % fragmentSize == 0) settings.fragments.emplace_back();
    const std::uint8_t m = mask.empty() ? 0 : mask[i % mask.size()];
    settings.fragments.back().push_back(static_cast<std::uint8_t>(keyText[i]) ^ m);
  }
  return settings;
}

Result<KeySettings> generateKeySettings() {
  auto scalar = randomScalar();
  if (!scalar) return fail(scalar.error());
  Bytes mask(kRevealMaskSize);
  ERR_clear_error();
  if (RAND_priv_bytes(mask.data(), static_cast<int>(mask.size())) != 1) {
    wipe(scalar->data(), scalar->size());
    return fail(opensslError("RAND_priv_bytes"));
  }
  std::string keyText = base64Encode(*scalar);
  KeySettings settings = scrambleKeyText(keyText, mask, kKeyFragmentSize);
  wipe(keyText.data(), keyText.size());
  wipe(scalar->data(), scalar->size());
  return settings;
}

Status writeKeySettingsFile(const std::string& path, const KeySettings& settings, bool overwrite) {
  // The folder must exist before it can be checked, so it is made first.
  if (auto made = makeDirs(parentDir(path), 0700); !made) return made;
  // A key there would be refused at its first use.
  if (auto folder = checkFolderOf(kKeySettingsWhat, path); !folder) return folder;
  std::string text = formatKeySettings(settings);
  const Result<ReplaceOutcome> written =
      replaceFileAtomically(path, text, {.mode = 0600, .replaceExisting = overwrite});
  // The formatted text contains the whole key, so it is wiped before the outcome is looked at.
  wipe(text.data(), text.size());
  if (!written) return fail(written.error());
  if (*written == ReplaceOutcome::alreadyExists) return fail(alreadyExists(path));
  return {};
}

Result<KeySettingsFileAtStart> findOrMakeKeySettingsFile(const std::vector<std::string>& candidates,
                                                         const Result<std::string>& newFile) {
  for (const auto& path : candidates) {
    if (pathExists(path)) return KeySettingsFileAtStart{path, false};
  }
  if (!newFile) return fail(newFile.error());
  auto settings = generateKeySettings();
  if (!settings) return fail(settings.error());
  if (auto written = writeKeySettingsFile(*newFile, *settings, false); !written) {
    // The write refuses to replace a file, so it fails if another process got there first. That
    // file is then used, and the key made here is dropped.
    if (pathExists(*newFile)) return KeySettingsFileAtStart{*newFile, false};
    return fail(written.error());
  }
  return KeySettingsFileAtStart{*newFile, true};
}

}  // namespace qwibit
