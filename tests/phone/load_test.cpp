// The receiver under load: slow and idle clients do not shut out an honest
// one, and a flood of valid requests does not grow the nonce memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "connection_pool.h"
#include "phone_support.h"

namespace qwibit::phone {
namespace {

using testing::kNow;
using Json = nlohmann::json;

// A raw loopback TCP connection, closed with the object.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds every read, so that a stalled server fails the test instead of
    // hanging it.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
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

 private:
  Fd fd_;
  bool connected_ = false;
};

// 64 keep-alive connections that have each had an answer and now sit idle,
// and 4 clients sending a request's head one byte a second: while all of them
// are open and none has been dropped, an honest client is still served.
TEST(PhoneLoad, ServesAnHonestClientBesideIdleAndTricklingConnections) {
  constexpr int kIdle = 64, kTricklers = 4;
  // A keep-alive longer than the test, so that no idle connection is
  // dropped before the honest request is answered.
  testing::RunningPhone phone(testing::testPublicKey(), "desktop-v1", systemClock, std::chrono::seconds(30));

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto& c = idle.emplace_back(std::make_unique<RawConnection>(phone.port()));
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send("GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(c->readResponse().find("200 OK"), std::string::npos) << "idle connection " << i;
  }

  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
  int started = 0;
  std::vector<std::unique_ptr<RawConnection>> tricklers;
  std::vector<std::thread> trickling;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(phone.port()));
    ASSERT_TRUE(tricklers.back()->connected());
  }
  for (auto& c : tricklers) {
    trickling.emplace_back([&, conn = c.get()] {
      constexpr std::string_view kHead = "POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n";
      std::unique_lock lock(mu);
      for (std::size_t i = 0; i < kHead.size() && !done; ++i) {
        conn->send(kHead.substr(i, 1));
        if (i == 0) {
          ++started;
          changed.notify_all();
        }
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
      }
    });
  }
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return started == kTricklers; });
  }

  const SigningKey key = testing::testPrivateKey();
  const Json body = testing::signedJson(key.get(), "/insert", {{"text", "ok"}}, {.ts = std::to_string(systemClock())});
  const auto res = phone.post("/insert", body.dump());
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 204) << res->body;
  EXPECT_EQ(phone.receiver.text(), "ok");
  for (int i = 0; i < kIdle; ++i) EXPECT_TRUE(idle[i]->quietAndOpen()) << "idle connection " << i;
  for (int i = 0; i < kTricklers; ++i) EXPECT_TRUE(tricklers[i]->quietAndOpen()) << "trickler " << i;

  {
    std::lock_guard lock(mu);
    done = true;
  }
  changed.notify_all();
  for (auto& t : trickling) t.join();
  // Closing the clients lets their server threads end before the server stops.
  tricklers.clear();
  idle.clear();
}

TEST(ConnectionPool, StartsAThreadPerBusyTaskUpToItsLimit) {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, finished = 0;
  bool release = false;
  const auto task = [&] {
    std::unique_lock lock(mu);
    ++running;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    ++finished;
    changed.notify_all();
  };

  ConnectionPool pool(3);
  for (int i = 0; i < 4; ++i) pool.enqueue(task);
  {
    std::unique_lock lock(mu);
    // Three run at once although none has finished; the fourth waits.
    changed.wait(lock, [&] { return running == 3; });
    EXPECT_EQ(pool.threads(), 3u);
    release = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finished == 4; });
  }
  // Finished threads are reused, not added to.
  pool.enqueue([] {});
  EXPECT_LE(pool.threads(), 3u);
  pool.shutdown();
  EXPECT_EQ(finished, 4);
}

// A cap of 4 under a flood of 12 valid requests, one second apart.
TEST(EnvelopeVerifier, KeepsItsNonceMemoryAtTheCapAndNeverTakesAReplay) {
  constexpr std::size_t kCap = 4;
  std::atomic<std::int64_t> now{kNow};
  EnvelopeVerifier verifier(
      testing::testPublicKey(), "desktop-v1", [&] { return now.load(); }, kCap);
  const SigningKey key = testing::testPrivateKey();
  const auto at = [&](std::int64_t ts) {
    return testing::signedJson(key.get(), "/insert", {{"text", "."}}, {.ts = std::to_string(ts)});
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
