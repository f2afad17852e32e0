#include "keys/key_provisioning.h"

#include <fcntl.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "keys/encoding.h"
#include "keys/file_io.h"
#include "keys/openssl_handle.h"

namespace qwibit {
namespace {

Result<Bytes> randomScalar() {
  EcGroupHandle group(EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_X9_62_prime256v1));
  BignumHandle range(BN_new());
  BignumHandle d(BN_secure_new());
  if (!group || !range || !d) return fail(opensslError("BN_new"));
  // Uniform in [0, n-2], then shifted to [1, n-1].
  if (!BN_copy(range.get(), EC_GROUP_get0_order(group.get())) || !BN_sub_word(range.get(), 1) ||
      BN_priv_rand_range_ex(d.get(), range.get(), 0, nullptr) != 1 || !BN_add_word(d.get(), 1)) {
    return fail(opensslError("BN_priv_rand_range"));
  }
  Bytes out(32);
  if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
    return fail(opensslError("BN_bn2binpad"));
  }
  return out;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error alreadyExists(const std::string& path) {
  return Error("密钥设置文件已存在: " + path +
               "；如要替换它，请加 --force（替换后需在手机端重新录入新的公钥）");
}

}  // namespace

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
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (auto made = makeDirs(dir, 0700); !made) return made;

  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  const int fd = mkstemp(tmp.data());  // mode 0600 from the start
  if (fd < 0) return fail(fileError("open", tmp, errno));
  const auto discard = [&tmp](Error e) {
    unlink(tmp.c_str());
    return fail(std::move(e));
  };

  std::string text = formatKeySettings(settings);
  Status written = writeAll(fd, text, tmp);
  wipe(text.data(), text.size());
  if (written && fchmod(fd, 0600) != 0) written = fail(fileError("chmod", tmp, errno));
  if (written && fsync(fd) != 0) written = fail(fileError("write", tmp, errno));
  if (close(fd) != 0 && written) written = fail(fileError("close", tmp, errno));
  if (!written) return discard(written.error());

  if (overwrite) {
    if (rename(tmp.c_str(), path.c_str()) != 0) return discard(fileError("rename", path, errno));
  } else {
    // link() never replaces an existing file, so a file that appeared since
    // the check above is still not overwritten.
    if (link(tmp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      return discard(err == EEXIST ? alreadyExists(path) : fileError("link", path, err));
    }
    unlink(tmp.c_str());
  }
  return {};
}

}  // namespace qwibit
