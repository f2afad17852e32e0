// The times in a struct stat, whose member names differ between Linux
// (st_mtim) and Darwin (st_mtimespec); the build picks the platform's file.
#pragma once

#include <sys/stat.h>

#include <chrono>

namespace qwibit {

// When the file's content last changed, since the epoch.
std::chrono::nanoseconds fileModified(const struct stat& st);

// When the file's inode (content, mode, owner, links) last changed, since the
// epoch.
std::chrono::nanoseconds fileChanged(const struct stat& st);

}  // namespace qwibit
