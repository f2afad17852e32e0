#include "line_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "common/handle.h"

namespace qwibit::phone {
namespace {

// Everything readable from `fd` until it has been quiet for 200 ms.
std::string drain(int fd) {
  std::string got;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Behind an output that nobody reads, the queue takes what fits, and the
// count of the lines dropped stands where they would have been.
TEST(LineWriter, DropsWhatDoesNotFitAndSaysHowManyInItsPlace) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Fd in(ends[0]), out(ends[1]);
  LineWriter writer(out.get(), {.lines = 2, .bytes = 1 << 20});
  // Longer than the pipe holds: the writer is stuck with it once it shows.
  const std::string big(256 * 1024, 'x');
  writer.write(big);
  pollfd p{in.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  for (const char* line : {"b", "c", "d", "e"}) writer.write(line);
  EXPECT_EQ(writer.dropped(), 2u);
  EXPECT_EQ(drain(in.get()), big + "\nb\nc\n2条输出已丢弃\n");
  writer.write("f");
  EXPECT_EQ(drain(in.get()), "f\n");
  EXPECT_EQ(writer.dropped(), 2u);
}

}  // namespace
}  // namespace qwibit::phone
