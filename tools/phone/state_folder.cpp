#include "state_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/file_io.h"

namespace qwibit::phone {
namespace {

// On Linux an extended ACL shows its mask in the group bits, so a write
// granted to any other user or group through an ACL sets 020 as well.
constexpr unsigned kWritableByOthers = 022;

Status checkOne(std::string_view what, const std::string& path, const struct stat& st, unsigned uid) {
  const std::string name = std::string(what) + " " + path;
  if (st.st_uid != uid) {
    return fail(name + " 属于 uid " + std::to_string(st.st_uid) + "，不是运行 qwibit-phone 的 uid " +
                std::to_string(uid) + "；请运行 chown " + std::to_string(uid) + " " + path +
                "，或用 XDG_STATE_HOME 换一个文件夹");
  }
  // A symlink's own bits mean nothing.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & kWritableByOthers)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(name + " 的权限是 " + mode + "，其他用户可以修改它；请运行 chmod go-w " + path);
  }
  return {};
}

}  // namespace

Status checkStateFolder(const std::string& dir, unsigned uid) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(fileError("stat", dir, errno));
  }
  if (Status ok = checkOne("状态文件夹", dir, st, uid); !ok) return ok;
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(dir.c_str()), ::closedir);
  if (!entries) return fail(fileError("open", dir, errno));
  while (const dirent* e = ::readdir(entries.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + std::string(name);
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return fail(fileError("stat", path, errno));
    }
    if (Status ok = checkOne("状态文件", path, st, uid); !ok) return ok;
  }
  return {};
}

}  // namespace qwibit::phone
