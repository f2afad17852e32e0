// The receiver's state folder holds its TLS key and the nonces it has
// taken: it is used only while it is the user's own, so that nobody else
// can hand it a key or take back a nonce.
#pragma once

#include <string>

#include "common/error.h"

namespace qwibit::phone {

// Nothing when `dir` is missing (it is made 0700) or is owned by `uid` and
// not writable by its group or others, and so is every entry in it (not
// followed through symlinks). Otherwise the first fault, with the fix:
//   "状态文件夹 <dir> 属于 uid N，不是运行 qwibit-phone 的 uid M；请运行 chown M <dir>，或用 XDG_STATE_HOME
//   换一个文件夹" "状态文件夹 <dir> 的权限是 0777，其他用户可以修改它；请运行 chmod go-w <dir>"
// and the same of "状态文件 <path>" for an entry. A folder that can't be
// read fails as the system says.
Status checkStateFolder(const std::string& dir, unsigned uid);

}  // namespace qwibit::phone
