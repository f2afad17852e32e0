/*
 * Checks that a file, and the folder holding it, are under the control of the user running the
 * program, and words each refusal with the command that puts it right. Both checks look at
 * ownership before permissions, and both compare with the effective uid. The folder matters
 * separately because whoever can write there can replace a file whatever its own mode says.
 */
#include "common/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/account_names.h"
#include "common/folder_writers.h"

namespace qwibit {
namespace {

std::string octalMode(unsigned mode) {
  // The mask drops the file type bits, so 0100644 prints as "0644"; four digits and the NUL fit in
  // the buffer.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

Status checkFileMode(std::string_view what, const std::string& path, const FileAccess& access, unsigned forbidden) {
  if (const unsigned me = ::geteuid(); access.uid != me) {
    return fail(std::string(what) + " " + path + " 属于用户 " + userName(access.uid) + "（而不是 " + userName(me) +
                "）；请运行 sudo chown " + userName(me) + " " + path + "，或删除它");
  }
  // Only the forbidden bits count: mode 0644 against 066 leaves 044, reported as readable, while
  // against 022 it leaves 0 and passes.
  const unsigned open = access.mode & forbidden;
  if (open == 0) return {};
  const bool read = (open & 044) != 0;
  const bool write = (open & 022) != 0;
  const std::string_view can = read && write ? "读取和修改" : read ? "读取" : "修改";
  return fail(std::string(what) + " " + path + " 的权限是 " + octalMode(access.mode) + "，其他用户可以" +
              std::string(can) + "它；请运行 chmod 600 " + path);
}

Status checkFolderOf(std::string_view what, const std::string& path) {
  const std::string folder = parentDir(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(fileError("open", folder, errno));
  const std::string start = std::string(what) + " " + path + " 所在的文件夹 " + folder;
  if (const unsigned me = ::geteuid(); st.st_uid != me && st.st_uid != 0) {
    return fail(start + " 属于用户 " + userName(st.st_uid) + "，其他用户可以替换其中的文件；请运行 sudo chown " +
                userName(me) + " " + folder);
  }
  const Result<std::optional<FolderWriter>> writer = otherWriterOf(folder, st);
  if (!writer) return fail(writer.error());
  if (!*writer) return {};
  const FolderWriter& w = **writer;
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so the last byte tells whether
  // the name ends in ASCII.
  const bool latin = static_cast<unsigned char>(w.who.back()) < 0x80;  // "用户 bob" needs a space before 可以
  return fail(start + (w.acl ? " 的访问控制列表（ACL）让" : " 的权限是 " + octalMode(st.st_mode) + "，") + w.who +
              (latin ? " " : "") + "可以替换其中的文件；请运行 " + w.fix);
}

}  // namespace qwibit
