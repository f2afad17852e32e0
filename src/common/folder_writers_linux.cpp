/*
 * Finds someone other than a folder's owner who may write in it, from the mode bits and the POSIX
 * access ACL together. Write access for others is reported at once; otherwise the ACL is walked
 * for named users and groups, and the group bit is the fallback when no such entry grants
 * anything. A named entry is preferred because its fix removes just that entry.
 */
#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <type_traits>

#include "common/account_names.h"
#include "common/file_io.h"
#include "common/folder_writers.h"
#include "common/handle.h"

namespace qwibit {
namespace {

void freeAcl(acl_t acl) { acl_free(acl); }

struct Entry {
  acl_tag_t tag = ACL_UNDEFINED_TAG;
  bool write = false;
  unsigned id = 0;  // a named user's or group's
};

// Copies out what the caller needs, so the qualifier can be freed here. Nothing is returned when
// any part can't be read, which the caller turns into an error instead of passing over the entry.
std::optional<Entry> readEntry(acl_entry_t entry) {
  Entry out;
  acl_permset_t perms = nullptr;
  if (acl_get_tag_type(entry, &out.tag) != 0 || acl_get_permset(entry, &perms) != 0) return std::nullopt;
  out.write = acl_get_perm(perms, ACL_WRITE) == 1;
  if (out.tag == ACL_USER || out.tag == ACL_GROUP) {
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) return std::nullopt;
    out.id = out.tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
    acl_free(qualifier);
  }
  return out;
}

}  // namespace

Result<std::optional<FolderWriter>> otherWriterOf(const std::string& folder, const struct stat& st) {
  const bool groupBit = (st.st_mode & S_IWGRP) != 0, otherBit = (st.st_mode & S_IWOTH) != 0;
  if (otherBit) {
    return FolderWriter{"其他用户", std::string(groupBit ? "chmod go-w " : "chmod o-w ") + folder};
  }
  const auto byGroupBit = [&]() -> std::optional<FolderWriter> {
    if (!groupBit) return std::nullopt;
    return FolderWriter{"组 " + groupName(st.st_gid) + " 的成员", "chmod g-w " + folder};
  };

  const Handle<std::remove_pointer_t<acl_t>, freeAcl> acl(acl_get_file(folder.c_str(), ACL_TYPE_ACCESS));
  if (!acl) {
    if (errno == ENOTSUP) return byGroupBit();
    return fail(fileError("open", folder, errno));
  }
  // With an ACL, the group bits of the mode are its mask, which bounds every
  // named entry and the owning group's.
  std::optional<FolderWriter> named;
  acl_entry_t entry = nullptr;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), id, &entry) == 1; id = ACL_NEXT_ENTRY) {
    const std::optional<Entry> e = readEntry(entry);
    // EINVAL stands in when errno is 0, so the failure still carries an error code.
    if (!e) return fail(fileError("open", folder, errno ? errno : EINVAL));
    // Without the mask's write bit no named entry is effective: at mode 0750, an entry
    // user:bob:rwx gives bob only r-x. Once a writer is found the loop still reads the remaining
    // entries, so an unreadable one fails the call.
    if (!e->write || !groupBit || named) continue;
    // Root may write anywhere already, and the owner is who the folder is for.
    if (e->tag == ACL_USER && e->id != 0 && e->id != st.st_uid) {
      named = FolderWriter{"用户 " + userName(e->id), "setfacl -x u:" + userName(e->id) + " " + folder, true};
    } else if (e->tag == ACL_GROUP) {
      named =
          FolderWriter{"组 " + groupName(e->id) + " 的成员", "setfacl -x g:" + groupName(e->id) + " " + folder, true};
    }
  }
  if (named) return named;
  return byGroupBit();
}

}  // namespace qwibit
