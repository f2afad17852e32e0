/*
 * Adds the whole seconds and the leftover nanoseconds of Darwin's st_mtimespec and st_ctimespec
 * into one nanosecond count.
 */
#include "config/file_time.h"

namespace qwibit {

std::chrono::nanoseconds fileModified(const struct stat& st) {
  return std::chrono::seconds(st.st_mtimespec.tv_sec) + std::chrono::nanoseconds(st.st_mtimespec.tv_nsec);
}

std::chrono::nanoseconds fileChanged(const struct stat& st) {
  return std::chrono::seconds(st.st_ctimespec.tv_sec) + std::chrono::nanoseconds(st.st_ctimespec.tv_nsec);
}

}  // namespace qwibit
