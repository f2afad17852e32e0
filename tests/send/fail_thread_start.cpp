// Preloaded into a program under test: its first thread start fails with
// EAGAIN, as under a pids cgroup or RLIMIT_NPROC that is full for a moment.
// Later starts go through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> failedOnce{false};
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!failedOnce.exchange(true)) return EAGAIN;
  return real(thread, attr, start, arg);
}
