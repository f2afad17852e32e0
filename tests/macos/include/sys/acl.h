// Stand-in for the macOS SDK's <sys/acl.h>, whose extended ACLs differ from
// Linux's POSIX ACLs: what the folder check uses, declared as Apple documents
// it (acl(3), acl_get_perm_np(3)), for the compile check only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _acl* acl_t;
typedef struct _acl_entry* acl_entry_t;
typedef struct _acl_permset* acl_permset_t;

typedef enum { ACL_UNDEFINED_TAG = 0, ACL_EXTENDED_ALLOW = 1, ACL_EXTENDED_DENY = 2 } acl_tag_t;
typedef enum { ACL_TYPE_EXTENDED = 0x00000100, ACL_TYPE_ACCESS = 0x00000000 } acl_type_t;
typedef enum {
  ACL_READ_DATA = (1 << 1),
  ACL_LIST_DIRECTORY = (1 << 1),
  ACL_WRITE_DATA = (1 << 2),
  ACL_ADD_FILE = (1 << 2),
  ACL_EXECUTE = (1 << 3),
  ACL_SEARCH = (1 << 3),
  ACL_DELETE = (1 << 4),
  ACL_APPEND_DATA = (1 << 5),
  ACL_ADD_SUBDIRECTORY = (1 << 5),
  ACL_DELETE_CHILD = (1 << 6),
} acl_perm_t;

#define ACL_FIRST_ENTRY 0
#define ACL_NEXT_ENTRY (-1)

acl_t acl_get_file(const char* path_p, acl_type_t type);
int acl_free(void* obj_p);
int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry_p);
int acl_get_tag_type(acl_entry_t entry_d, acl_tag_t* tag_type_p);
int acl_get_permset(acl_entry_t entry_d, acl_permset_t* permset_p);
int acl_get_perm_np(acl_permset_t permset_d, acl_perm_t perm);
void* acl_get_qualifier(acl_entry_t entry_d);

#ifdef __cplusplus
}
#endif
