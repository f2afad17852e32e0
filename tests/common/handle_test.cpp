/*
 * Checks that Handle and Fd release what they own exactly once, through moves, resets, release()
 * and scope ends. Handle is tried with a release function that only records pointers, Fd with real
 * pipe descriptors whose state isOpen asks of the kernel.
 */
#include "common/handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace qwibit {
namespace {

// Records what was released, in order.
std::vector<int*> released;
// The release function is a template argument and holds no state, so it records into a shared
// vector that each part must clear first.
void recordRelease(int* p) { released.push_back(p); }
using Counted = Handle<int, recordRelease>;

TEST(Handle, ReleasesOnceWhateverPathTheOwnerTakes) {
  int a = 0, b = 0, c = 0;
  released.clear();
  {
    Counted h(&a);
    EXPECT_TRUE(h);
    EXPECT_EQ(h.get(), &a);
    Counted moved = std::move(h);  // the moved-from owner releases nothing
    EXPECT_FALSE(h);
    moved.reset(&b);  // releases a now
    EXPECT_EQ(released, std::vector<int*>{&a});
    Counted other(&c);
    moved = std::move(other);  // releases b, takes c
    EXPECT_EQ(released, (std::vector<int*>{&a, &b}));
  }
  // `other` gave up c, so only `moved` releases at the end of the scope.
  EXPECT_EQ(released, (std::vector<int*>{&a, &b, &c}));

  released.clear();
  int* kept = nullptr;
  {
    Counted h(&a);
    kept = h.release();
    Counted empty;
    Counted null(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(null);
  }
  EXPECT_EQ(kept, &a);
  EXPECT_TRUE(released.empty()) << "released what was given up, or a null pointer";
}

// F_GETFD only reads flags, and fails on a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceAndReportsAnExplicitClose) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Fd r(fds[0]);
    Fd w(fds[1]);
    Fd moved = std::move(r);
    EXPECT_FALSE(r);
    EXPECT_EQ(moved.get(), fds[0]);
    EXPECT_EQ(w.close(), 0);
    EXPECT_FALSE(w);
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_EQ(w.close(), EBADF) << "closing an empty Fd must not close someone else's descriptor";
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));

  EXPECT_FALSE(Fd(-1));
  ASSERT_EQ(::pipe(fds), 0);
  Fd kept(fds[0]);
  const int raw = kept.release();
  // After release() the Fd is empty, so this closes nothing and `raw` stays open; the next reset
  // closes fds[1].
  kept.reset(fds[1]);
  kept.reset();
  EXPECT_FALSE(isOpen(fds[1]));
  EXPECT_TRUE(isOpen(raw));
  ::close(raw);
}

}  // namespace
}  // namespace qwibit
