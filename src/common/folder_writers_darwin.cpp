/*
 * Finds someone other than a folder's owner who may change its entries, trying the mode bits first
 * and the extended ACL only when those grant nothing. The first grant found ends the search and is
 * returned with the command that removes it. ACL entries name their holder by UUID, so each one is
 * resolved to a uid or gid before it can be compared with the owner or named.
 */
#include <membership.h>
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

// What lets someone put, replace or remove a file in a folder.
bool grantsChanges(acl_permset_t perms) {
  // Compared with 1 because the call returns -1 on error, which a plain truth test would take for
  // a grant.
  return acl_get_perm_np(perms, ACL_ADD_FILE) == 1 || acl_get_perm_np(perms, ACL_ADD_SUBDIRECTORY) == 1 ||
         acl_get_perm_np(perms, ACL_DELETE_CHILD) == 1;
}

}  // namespace

Result<std::optional<FolderWriter>> otherWriterOf(const std::string& folder, const struct stat& st) {
  const bool groupBit = (st.st_mode & S_IWGRP) != 0, otherBit = (st.st_mode & S_IWOTH) != 0;
  if (otherBit) {
    return FolderWriter{"其他用户", std::string(groupBit ? "chmod go-w " : "chmod o-w ") + folder};
  }
  if (groupBit) return FolderWriter{"组 " + groupName(st.st_gid) + " 的成员", "chmod g-w " + folder};

  // macOS keeps its ACLs apart from the mode bits: an entry may let anyone
  // write while the mode says 0700.
  const Handle<std::remove_pointer_t<acl_t>, freeAcl> acl(acl_get_file(folder.c_str(), ACL_TYPE_EXTENDED));
  if (!acl) {
    if (errno == ENOENT || errno == ENOTSUP) return std::optional<FolderWriter>();  // ENOENT: no ACL
    return fail(fileError("open", folder, errno));
  }
  acl_entry_t entry = nullptr;
  // Here 0 means an entry was fetched; Linux returns 1 for that.
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), id, &entry) == 0; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag{};
    acl_permset_t perms = nullptr;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_ALLOW) continue;
    if (acl_get_permset(entry, &perms) != 0 || !grantsChanges(perms)) continue;
    auto* uuid = static_cast<unsigned char*>(acl_get_qualifier(entry));
    if (uuid == nullptr) continue;
    id_t who = 0;
    int kind = 0;
    const int found = mbr_uuid_to_id(uuid, &who, &kind);
    acl_free(uuid);
    const std::string fix = "chmod -N " + folder;  // removes the folder's ACL
    // A UUID that resolves to no account still carries the grant, so it is reported without a
    // name.
    if (found != 0) return FolderWriter{"某个用户或组", fix, true};
    // The kind is tested along with the number because uids and gids overlap: group 0 is not root,
    // and a gid may equal the owner's uid.
    if (kind == ID_TYPE_UID && (who == st.st_uid || who == 0)) continue;
    if (kind == ID_TYPE_UID) return FolderWriter{"用户 " + userName(who), fix, true};
    return FolderWriter{"组 " + groupName(who) + " 的成员", fix, true};
  }
  return std::optional<FolderWriter>();
}

}  // namespace qwibit
