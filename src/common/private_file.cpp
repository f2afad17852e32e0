#include "common/private_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/file_io.h"

namespace qwibit {
namespace {

std::string octalMode(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

Status checkFileMode(std::string_view what, const std::string& path, unsigned mode, unsigned forbidden) {
  const unsigned open = mode & forbidden;
  if (open == 0) return {};
  const bool read = (open & 044) != 0;
  const bool write = (open & 022) != 0;
  const std::string_view can = read && write ? "读取和修改" : read ? "读取" : "修改";
  return fail(std::string(what) + " " + path + " 的权限是 " + octalMode(mode) + "，其他用户可以" + std::string(can) +
              "它；请运行 chmod 600 " + path);
}

Status checkFolderOf(std::string_view what, const std::string& path) {
  const std::string folder = parentDir(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(fileError("open", folder, errno));
  if ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0) return {};
  return fail(std::string(what) + " " + path + " 所在的文件夹 " + folder + " 的权限是 " + octalMode(st.st_mode) +
              "，其他用户可以替换其中的文件；请运行 chmod o-w " + folder);
}

}  // namespace qwibit
