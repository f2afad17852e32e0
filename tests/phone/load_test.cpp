// The receiver under load: slow and idle clients do not shut out an honest
// one, and a flood of valid requests does not grow the nonce memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "phone_support.h"

namespace qwibit::phone {
namespace {

using test::kNow;
using Json = nlohmann::json;

// A raw TCP connection to 127.0.0.1 from the loopback address `from`, closed
// with the object.
class RawConnection {
 public:
  RawConnection(int port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds every read, so that a stalled server fails the test instead of
    // hanging it.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) const {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads one response whose body is `Content-Length` long; "" on failure.
  std::string readResponse() const {
    std::string got;
    char buf[4096];
    for (;;) {
      const auto head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        const std::size_t length = at < head ? std::stoul(got.substr(at + 16)) : 0;
        if (got.size() >= head + 4 + length) return got;
      }
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return "";
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True while the server has neither answered nor closed the connection.
  bool quietAndOpen() const {
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // True once the server has closed the connection without an answer.
  bool closedQuietly() const {
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  Fd fd_;
  bool connected_ = false;
};

constexpr std::string_view kHead = "POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n";

// Idle keep-alive connections from 127.0.0.3 and clients that have begun a
// request from 127.0.0.2 and send nothing more, each as many as one address
// may hold and 127.0.0.2 more than that: an honest client on 127.0.0.1 is
// still served, the extra ones are closed at once, and nobody else is.
TEST(PhoneLoad, SlowClientsFromOneAddressDoNotShutOutAnother) {
  ServerLimits limits;
  // Longer than the test, so that only the cap closes anything.
  limits.keepAlive = limits.requestDeadline = std::chrono::seconds(60);
  const std::size_t cap = limits.connectionsPerAddress;
  test::RunningPhone phone(test::testPublicKey(), "desktop-v1", systemClock, limits);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < cap; ++i) {
    auto& c = idle.emplace_back(std::make_unique<RawConnection>(phone.port(), "127.0.0.3"));
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send("GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(c->readResponse().find("200 OK"), std::string::npos) << "idle connection " << i;
  }
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (std::size_t i = 0; i < cap + 8; ++i) {
    auto& c = slow.emplace_back(std::make_unique<RawConnection>(phone.port(), "127.0.0.2"));
    ASSERT_TRUE(c->connected());
    c->send(kHead.substr(0, 1));
  }

  // Accepted after all of those, so answered only once they have been judged.
  const PkeyHandle key = test::testPrivateKey();
  const Json body = test::signedJson(key.get(), "/insert", {{"text", "ok"}}, {.ts = std::to_string(systemClock())});
  const auto res = phone.post("/insert", body.dump());
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 204) << res->body;
  EXPECT_EQ(phone.receiver.text(), "ok");

  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->quietAndOpen()) << "idle connection " << i;
  std::size_t open = 0, closed = 0;
  for (const auto& c : slow) {
    open += c->quietAndOpen();
    closed += c->closedQuietly();
  }
  EXPECT_EQ(open, cap);
  EXPECT_EQ(closed, 8u);
}

// A client that keeps sending, one byte at a time, is cut off when its
// request's deadline has passed, however recently its last byte came.
TEST(PhoneLoad, ARequestMustArriveWholeWithinItsDeadline) {
  ServerLimits limits;
  limits.requestDeadline = std::chrono::milliseconds(500);
  test::RunningPhone phone(test::testPublicKey(), "desktop-v1", systemClock, limits);
  RawConnection trickler(phone.port(), "127.0.0.2");
  ASSERT_TRUE(trickler.connected());
  // The head takes about 3 s at 50 ms a byte, six times the deadline.
  std::size_t sent = 0;
  for (; sent < kHead.size() && !trickler.closedQuietly(); ++sent) {
    if (!trickler.send(kHead.substr(sent, 1))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(sent, kHead.size()) << "the whole head went in: the deadline moved with the bytes";
  EXPECT_EQ(trickler.readResponse(), "") << "closed without an answer";
}

// A cap of 4 under a flood of 12 valid requests, one second apart.
TEST(EnvelopeVerifier, KeepsItsNonceMemoryAtTheCapAndNeverTakesAReplay) {
  constexpr std::size_t kCap = 4;
  std::atomic<std::int64_t> now{kNow};
  EnvelopeVerifier verifier(
      test::testPublicKey(), "desktop-v1", [&] { return now.load(); }, kCap);
  const PkeyHandle key = test::testPrivateKey();
  const auto at = [&](std::int64_t ts) {
    return test::signedJson(key.get(), "/insert", {{"text", "."}}, {.ts = std::to_string(ts)});
  };
  const auto reason = [&](const Json& body) {
    const auto ok = verifier.verify("/insert", body);
    return ok ? std::string("accepted") : ok.error().reason;
  };

  std::vector<Json> flood;
  for (int i = 0; i < 12; ++i) {
    flood.push_back(at(kNow - 60 + i));
    ASSERT_EQ(reason(flood.back()), "accepted") << "request " << i;
    EXPECT_LE(verifier.rememberedNonces(), kCap);
  }
  EXPECT_EQ(verifier.rememberedNonces(), kCap);

  struct {
    const char* what;
    Json body;
    std::string want;
  } cases[] = {
      {"replay of a remembered nonce", flood.back(), "replayed nonce"},
      {"replay of a forgotten nonce", flood.front(), "timestamp older than remembered nonces"},
      {"replay of the last forgotten one", flood[7], "timestamp older than remembered nonces"},
      // Taking it would displace an entry of its own second.
      {"new nonce as old as the oldest remembered", at(kNow - 60 + 8), "timestamp older than remembered nonces"},
      {"new nonce older than the window", at(kNow - kWindowSeconds - 1), "stale timestamp"},
      {"new nonce after the oldest remembered", at(kNow - 60 + 9), "accepted"},
      {"new nonce at the present", at(kNow), "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.body), c.want) << c.what;
  EXPECT_EQ(verifier.rememberedNonces(), kCap);

  // Once the window has moved past everything, the memory empties and the
  // present is taken again.
  now = kNow + 2 * kWindowSeconds;
  EXPECT_EQ(reason(at(now)), "accepted");
  EXPECT_EQ(verifier.rememberedNonces(), 1u);
}

}  // namespace
}  // namespace qwibit::phone
