/*
 * Joins the two parts of Linux's st_mtim and st_ctim: 2 s and 5 ns give 2000000005 ns.
 */
#include "config/file_time.h"

namespace qwibit {

std::chrono::nanoseconds fileModified(const struct stat& st) {
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

std::chrono::nanoseconds fileChanged(const struct stat& st) {
  return std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
}

}  // namespace qwibit
