// Owners of C handles: Handle for anything freed through a pointer (CURL*,
// EVP_PKEY*, GObject*, ...), Fd for a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace qwibit {

// Owns one T* and calls Release(pointer) once when done with it; a null
// pointer is never passed to Release. Move-only. For example
//   using Easy = Handle<CURL, curl_easy_cleanup>;
//   using Object = Handle<GObject, g_object_unref>;
template <class T, auto Release>
class Handle {
 public:
  constexpr Handle() noexcept = default;
  constexpr Handle(std::nullptr_t) noexcept {}
  // Takes ownership of `p` (which may be null).
  explicit Handle(T* p) noexcept : p_(p) {}
  Handle(Handle&& other) noexcept : p_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives up ownership without releasing; the caller now owns the pointer.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }

  // Releases what is held (if anything) and takes `p` instead.
  void reset(T* p = nullptr) noexcept {
    if (T* old = std::exchange(p_, p)) Release(old);
  }

 private:
  T* p_ = nullptr;
};

// Owns a file descriptor (-1 when empty) and closes it when done with it.
// Move-only.
class Fd {
 public:
  constexpr Fd() noexcept = default;
  // Takes ownership of `fd`; a negative value (a failed open) leaves it empty.
  explicit Fd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives up ownership without closing; the caller now owns the descriptor.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  // Closes what is held (if anything, ignoring the result) and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (const int old = std::exchange(fd_, fd < 0 ? -1 : fd); old >= 0) ::close(old);
  }

  // Closes now, for callers that must report a failed close (a file being
  // written). 0, or the errno of close(2); empty afterwards either way.
  int close() noexcept {
    const int old = release();
    if (old < 0) return EBADF;
    return ::close(old) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace qwibit
