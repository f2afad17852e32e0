// Files that decide whom this desktop trusts (its signing key, the phones'
// pins) are used only while nobody else can read or change them, as ssh
// treats a private key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

// Mode bits that no one but the owner may hold on such a file.
inline constexpr unsigned kGroupOrOthersReadWrite = 066;  // a secret: read or written
inline constexpr unsigned kGroupOrOthersWrite = 022;      // a record: written

// Nothing when `mode` (st_mode of the file at `path`) has none of
// `forbidden`; otherwise "<what> <path> 的权限是 0644，其他用户可以读取它；请运行
// chmod 600 <path>" ("修改" for write bits, "读取和修改" for both). `what`
// names the file ("密钥设置文件"). Pure.
Status checkFileMode(std::string_view what, const std::string& path, unsigned mode, unsigned forbidden);

// Nothing when the folder that holds `path` is not writable by others, or
// has the sticky bit (as /tmp has: only a file's owner may then replace
// it). Otherwise "<what> <path> 所在的文件夹 <folder> 的权限是 0777，其他用户
// 可以替换其中的文件；请运行 chmod o-w <folder>". A folder that can't be looked
// at fails as stat(2) does ("open <folder>: …"). Any thread.
Status checkFolderOf(std::string_view what, const std::string& path);

}  // namespace qwibit
