#include "config/last_ip.h"

#include <string>

#include "common/file_io.h"
#include "common/private_file.h"
#include "config/user_config_dir.h"
#include "text/utf8.h"

namespace qwibit {

Result<std::string> ipConfigPath() {
  Result<std::string> dir = appConfigDir();
  if (!dir) return fail(std::move(dir.error()));
  return cleanPath(*dir + "/last_ip.txt");
}

Result<std::string> savedIP(const Result<std::string>& path) {
  if (!path) return fail(path.error());

  // An address is a few dozen bytes; anything above this was not saved here.
  constexpr std::size_t kMaxAddressFileSize = 4096;
  FileAccess access;
  Result<std::optional<std::string>> content = readFileIfExists(*path, kMaxAddressFileSize, &access);
  if (!content) return fail(std::move(content.error()));
  if (!*content) return std::string();
  // Whoever can change the file chooses where the text goes.
  if (Status s = checkFileMode(kLastIPWhat, *path, access, kAnyModeBits); !s) return fail(std::move(s.error()));
  if (Status s = checkFolderOf(kLastIPWhat, *path); !s) return fail(std::move(s.error()));
  return std::string(trimSpace(**content));
}

Status saveIP(const Result<std::string>& path, std::string_view address) {
  if (!path) return fail(path.error());
  if (Status s = makeDirs(parentDir(*path), 0700); !s) return s;
  if (Status s = checkFolderOf(kLastIPWhat, *path); !s) return s;
  // The old file's mode is kept, as an in-place write would keep it.
  const Result<ReplaceOutcome> written =
      replaceFileAtomically(*path, trimSpace(address), {.mode = 0600, .keepExistingMode = true, .syncDirectory = true});
  if (!written) return fail(written.error());
  return {};
}

}  // namespace qwibit
