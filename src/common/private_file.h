// Files that decide whom this desktop trusts (its signing key, the phones'
// pins, the address it types to) are used only while they are the user's
// and nobody else can read or change them, as ssh treats a private key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_io.h"

namespace qwibit {

// Mode bits that no one but the owner may hold on such a file.
inline constexpr unsigned kGroupOrOthersReadWrite = 066;  // a secret: read or written
inline constexpr unsigned kGroupOrOthersWrite = 022;      // a record: written
inline constexpr unsigned kAnyModeBits = 0;               // only its owner counts

// Nothing when the file at `path` (of which `access` tells the st_mode and
// st_uid) belongs to the user running the program and its mode has none of
// `forbidden`. Otherwise "<what> <path> 属于用户 bob（而不是 alice）；请运行
// sudo chown alice <path>，或删除它", or "<what> <path> 的权限是 0644，其他用户
// 可以读取它；请运行 chmod 600 <path>" ("修改" for write bits, "读取和修改" for
// both). `what` names the file ("密钥设置文件"). Any thread.
Status checkFileMode(std::string_view what, const std::string& path, const FileAccess& access, unsigned forbidden);

// Nothing when the folder that holds `path` belongs to the user running the
// program (or to root, who may change anything anyway) and no one else may
// add, replace or remove files in it: neither the group nor others through
// the mode bits, nor anyone through an ACL. Otherwise "<what> <path> 所在的
// 文件夹 <folder> 属于用户 bob；请运行 sudo chown alice <folder>", or "…所在的
// 文件夹 <folder> 的权限是 0777，其他用户可以替换其中的文件；请运行 chmod go-w
// <folder>" (the writer named: "组 staff 的成员", "用户 bob" for an ACL entry,
// whose fix is setfacl -x). A folder that can't be looked at fails as
// stat(2) does ("open <folder>: …"). Any thread.
Status checkFolderOf(std::string_view what, const std::string& path);

}  // namespace qwibit
