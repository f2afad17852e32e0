// Stand-in for the macOS SDK's <membership.h>: the one call the folder check
// makes, declared as Apple documents it (mbr_uuid_to_id(3)), for the compile
// check only.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ID_TYPE_UID 0
#define ID_TYPE_GID 1

// The user or group id that an ACL entry's UUID stands for, and which kind
// it is; 0 on success.
int mbr_uuid_to_id(const unsigned char uu[16], id_t* uid_or_gid, int* id_type);

#ifdef __cplusplus
}
#endif
