// The receiver under load: slow and idle clients, and a flood of them from
// many addresses, do not shut out an honest one, and a flood of valid
// requests does not grow the nonce memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/phone_address.h"
#include "phone_support.h"
#include "public_key.h"
#include "raw_connection.h"

namespace qwibit::phone {
namespace {

using test::kNow;
using test::RawConnection;
using Json = nlohmann::json;

constexpr std::string_view kHead = "POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n";

// A TCP socket (of `flags` beside SOCK_STREAM) bound to the loopback address
// `from`, not yet connected.
Fd boundSocket(const std::string& from, int flags = 0) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | flags, 0));
  sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  return fd;
}

// Connects `fd` to 127.0.0.1 at `port`; as connect(2) returns.
int connectToLoopback(const Fd& fd, int port) {
  sockaddr_in to{
      .sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port)), .sin_addr = {}, .sin_zero = {}};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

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

// Connections from `addresses` loopback addresses (127.0.0.2 on), `each` from
// every one, each sending one more byte of `payload` every 100 ms and
// connecting again as soon as it is cut, for the life of the object.
class Flood {
 public:
  Flood(int port, int addresses, int each, std::string payload)
      : port_(port), payload_(std::move(payload)), thread_([this, addresses, each] { run(addresses, each); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  int connects() const { return connects_; }

 private:
  struct Connection {
    Fd fd;
    std::string from;
    std::size_t sent = 0;
  };

  void connect(Connection& c) {
    c.fd = boundSocket(c.from, SOCK_NONBLOCK);
    c.sent = 0;
    connectToLoopback(c.fd, port_);
    ++connects_;
  }

  void run(int addresses, int each) {
    std::vector<Connection> all(static_cast<std::size_t>(addresses * each));
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i].from = "127.0.0." + std::to_string(2 + i / static_cast<std::size_t>(each));
      connect(all[i]);
    }
    auto nextByte = std::chrono::steady_clock::now();
    std::vector<pollfd> polled(all.size());
    while (!stop_) {
      for (std::size_t i = 0; i < all.size(); ++i) polled[i] = {all[i].fd.get(), POLLIN, 0};
      ::poll(polled.data(), polled.size(), 10);
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        char sink[512];
        if (::recv(all[i].fd.get(), sink, sizeof sink, 0) <= 0) connect(all[i]);
      }
      if (std::chrono::steady_clock::now() < nextByte) continue;
      nextByte += std::chrono::milliseconds(100);
      for (Connection& c : all) {
        if (c.sent < payload_.size() && ::send(c.fd.get(), payload_.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
      }
    }
  }

  const int port_;
  const std::string payload_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  std::thread thread_;
};

// 40 addresses try to hold 8 connections each, twice the total that the
// server is given, trickling a request head (over TLS, a handshake record)
// and coming back as soon as they are cut; the desktop's own client, on a
// fresh connection each time, is served throughout. (The program's own
// figure, 64 addresses of 32 against 1,024, is bench/phone_attack_figures.py's.)
TEST(PhoneLoad, AFloodFromManyAddressesDoesNotShutOutAnother) {
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  ServerLimits limits;
  limits.connections = 160;
  limits.connectionsPerAddress = 8;
  limits.keepAlive = limits.requestDeadline = std::chrono::seconds(1);
  for (const bool tls : {false, true}) {
    std::optional<TlsIdentity> identity;
    if (tls) identity = makeSelfSignedIdentity().value();
    test::RunningPhone phone(publicKeyFromDesktopSettings().value(), "desktop-v1", systemClock, limits, identity);
    // A TLS record header that announces 512 bytes, then the bytes, slowly.
    const std::string payload =
        tls ? std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, 'x') : std::string(kHead);
    Flood flood(phone.port(), 40, 8, payload);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string address = (tls ? "https://" : "") + phone.address();
    int sent = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < end; ++sent) {
      DeviceLink link(linkSettingsFromEnvironment());
      const Status posted = statusOf(link.postSigned(phoneAt(address), "/insert", {{"text", std::string("h")}}));
      ASSERT_TRUE(posted.has_value()) << address << " request " << sent << ": " << posted.error().text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(phone.receiver.text(), std::string(static_cast<std::size_t>(sent), 'h')) << address;
    EXPECT_GT(flood.connects(), 40 * 8) << "the flood came back after being cut";
  }
}

// Connections from `addresses` loopback addresses (127.0.0.2 on), `each` from
// every one, that pipeline as many GET /text as the socket takes and never
// read an answer, sending more whenever the socket takes them; each comes
// back once it is cut.
class PipelineFlood {
 public:
  PipelineFlood(int port, int addresses, int each)
      : port_(port), thread_([this, addresses, each] { run(addresses, each); }) {}
  ~PipelineFlood() {
    stop_ = true;
    thread_.join();
  }
  PipelineFlood(const PipelineFlood&) = delete;
  PipelineFlood& operator=(const PipelineFlood&) = delete;

 private:
  struct Connection {
    Fd fd;
    std::string from;
  };

  void connect(Connection& c) {
    c.fd = boundSocket(c.from);
    // A small receive window, set before the handshake, so that the answers
    // stall within the test's wait: the machine's buffers may take
    // megabytes per connection before they fill.
    const int window = 4096;
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (connectToLoopback(c.fd, port_) != 0) return;
    ::fcntl(c.fd.get(), F_SETFL, O_NONBLOCK);
  }

  // As many more requests as the socket takes now.
  void pipeline(const Connection& c) {
    static const std::string requests = [] {
      std::string r;
      for (int i = 0; i < 256; ++i) r += "GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      return r;
    }();
    while (::send(c.fd.get(), requests.data(), requests.size(), MSG_NOSIGNAL) > 0) {
    }
  }

  void run(int addresses, int each) {
    std::vector<Connection> all(static_cast<std::size_t>(addresses * each));
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i].from = "127.0.0." + std::to_string(2 + i / static_cast<std::size_t>(each));
      connect(all[i]);
    }
    std::vector<pollfd> polled(all.size());
    while (!stop_) {
      // Closed by the server: seen without reading.
      for (std::size_t i = 0; i < all.size(); ++i) polled[i] = {all[i].fd.get(), POLLRDHUP, 0};
      ::poll(polled.data(), polled.size(), 50);
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) connect(all[i]);
        pipeline(all[i]);
      }
    }
  }

  const int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 16 addresses hold every connection the server allows, each pipelining
// requests it never reads the answers to: once their answers have stalled,
// an honest client on a fresh connection is answered within a second.
TEST(PhoneLoad, PipelinersThatNeverReadDoNotShutOutAnother) {
  ServerLimits limits;
  limits.connections = 64;
  limits.connectionsPerAddress = 8;
  // Longer than the test: only a stalled answer makes room.
  limits.keepAlive = limits.requestDeadline = std::chrono::seconds(60);
  test::RunningPhone phone(test::testPublicKey(), "desktop-v1", systemClock, limits);
  // Answers of 32 KiB fill a socket's buffers after a few.
  const PkeyHandle key = test::testPrivateKey();
  const Json held = test::signedJson(key.get(), "/insert", {{"text", std::string(32 << 10, 'a')}},
                                     {.ts = std::to_string(systemClock())});
  ASSERT_EQ(phone.post("/insert", held.dump())->status, 204);
  PipelineFlood flood(phone.port(), 16, 4);
  const auto answeredInASecond = [&] {
    const auto start = std::chrono::steady_clock::now();
    RawConnection honest(phone.port(), "127.0.0.1");
    return honest.connected() && honest.send("GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
           honest.readResponse().find("200 OK") != std::string::npos &&
           std::chrono::steady_clock::now() - start <= std::chrono::seconds(1);
  };
  // How soon the answers stall depends on the machine's socket buffers: the
  // first answer is waited for, within a bound.
  const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::this_thread::sleep_for(limits.writeStall);
  while (!answeredInASecond()) {
    ASSERT_LT(std::chrono::steady_clock::now(), waitUntil) << "no honest client answered while the flood lasts";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  constexpr int kTries = 100;
  int answered = 0;
  // An honest client's pace, not a burst: each try displaces one stalled
  // connection, whose client connects again and takes writeStall to stall.
  for (int i = 0; i < kTries; ++i) {
    answered += answeredInASecond() ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(answered, kTries * 99 / 100) << answered << " of " << kTries << " answered within 1 s";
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
