// Prints the receiver's figures under load (not a test; run by hand):
//   phone_load_figures [flood-requests]
// 1. Latency of an honest client's requests (from 127.0.0.1) with and
//    without 32 idle keep-alive connections (from 127.0.0.3) and 4 clients
//    trickling a request head one byte a second (from 127.0.0.2).
//    bench/phone_attack_figures.py measures the program under heavier load.
// 2. The nonce memory (entries and heap bytes) as a flood of valid requests
//    goes past its cap.
//   phone_load_figures --journal [requests]
// 3. The receiver's own time per accepted request (Receiver::post: checks,
//    nonce, edit) with its nonce journal and without, interleaved in rounds
//    of 1,000 in one run.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "nonce_journal.h"
#include "phone_support.h"

namespace qwibit::phone {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

int connectLoopback(int port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  // Comes before connect, which would otherwise choose the source address itself. The port is left
  // 0, so the system picks one.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Takes its own copy, because it sorts. The list must not be empty.
void printLatencies(const char* what, std::vector<double> ms) {
  std::ranges::sort(ms);
  // Takes an actual sample and does not interpolate: with 300 values, p50 is index 149 (0.5 × 299
  // = 149.5, cut down) and p99 is index 296.
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("%-44s p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu requests)\n", what, at(0.5), at(0.99), ms.back(),
              ms.size());
}

// Sends `count` requests one after another on one kept connection and returns each one's time in
// milliseconds. Ends the program on a refusal, since a quick error would flatter the figures.
std::vector<double> honestLatencies(test::RunningPhone& phone, const PkeyHandle& key, int count) {
  // Signed before the first request goes out, so the cost of signing stays out of the times.
  std::vector<Json> bodies;
  for (int i = 0; i < count; ++i) {
    bodies.push_back(test::signedJson(key.get(), "/insert", {{"text", "x"}}, {.ts = std::to_string(systemClock())}));
  }
  httplib::Client client = phone.client();
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as libcurl, the desktop's client, does
  std::vector<double> ms;
  for (const auto& body : bodies) {
    const auto start = Clock::now();
    const auto res = client.Post("/insert", body.dump(), "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 204) {
      std::fprintf(stderr, "honest request failed\n");
      std::exit(1);
    }
  }
  return ms;
}

// Measures the same receiver twice, alone and then with the slow clients connected, so the two
// lines differ only by that load.
void slowClientFigures() {
  constexpr int kIdle = 32, kTricklers = 4, kRequests = 300;
  const PkeyHandle key = test::testPrivateKey();
  // The program's own limits, as qwibit-phone runs.
  test::RunningPhone phone(test::testPublicKey(), "desktop-v1", systemClock);
  printLatencies("honest client alone", honestLatencies(phone, key, kRequests));

  std::vector<int> idle;
  char buf[4096];
  for (int i = 0; i < kIdle; ++i) {
    // Each one gets a complete answer before the next is opened, so it is idle between requests
    // and not waiting for its first.
    idle.push_back(connectLoopback(phone.port(), "127.0.0.3"));
    const std::string_view get = "GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(idle.back(), get.data(), get.size(), MSG_NOSIGNAL);
    ::recv(idle.back(), buf, sizeof buf, 0);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    // The connection is made here, on the main thread, before the new thread starts. The rest is
    // captured by reference, so the threads have to be joined before `done` goes out of scope.
    tricklers.emplace_back([&, fd = connectLoopback(phone.port(), "127.0.0.2")] {
      const std::string_view head = "POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n";
      // At one byte a second the 61-byte head takes about a minute, so it should still be
      // unfinished while the requests are measured.
      for (std::size_t b = 0; b < head.size() && !done; ++b) {
        ::send(fd, head.data() + b, 1, MSG_NOSIGNAL);
        // The second is slept in tenths, so that a thread notices `done` within about 100 ms.
        for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::close(fd);
    });
  }
  // Gives the first bytes time to arrive, so the load is in place when measuring begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  printLatencies("honest client, 32 idle + 4 trickling open", honestLatencies(phone, key, kRequests));
  done = true;
  for (auto& t : tricklers) t.join();
  for (const int fd : idle) ::close(fd);
}

// Bytes that malloc counts as in use, as glibc reports them; callers take the difference of two
// readings.
std::size_t heapBytes() { return mallinfo2().uordblks; }

// Feeds valid requests straight to a verifier, without a network, and prints how its memory grows
// and then levels off at the cap.
void nonceFigures(int flood) {
  const PkeyHandle key = test::testPrivateKey();
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1");
  // Read after the verifier is built, so only what it gathers later is counted.
  const std::size_t before = heapBytes();
  std::printf("\nnonce memory, cap %zu entries, %d valid requests within the window:\n", kMaxRememberedNonces, flood);
  const auto start = Clock::now();
  int refused = 0;
  for (int i = 1; i <= flood; ++i) {
    const Json body = test::signedJson(key.get(), "/insert", {{"text", "x"}}, {.ts = std::to_string(systemClock())});
    if (!verifier.verify("/insert", body)) ++refused;
    // With the default 100,000 requests this gives seven rows: six at multiples of 16,384 and one
    // at the end.
    if (i % 16384 == 0 || i == flood) {
      const std::size_t bytes = heapBytes() - before;
      std::printf("  after %7d: %6zu remembered, %8zu heap bytes (%.0f per entry)\n", i, verifier.rememberedNonces(),
                  bytes, static_cast<double>(bytes) / static_cast<double>(verifier.rememberedNonces()));
    }
  }
  // Covers signing as well as verifying, hence the wording of the last line.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %d refused (a flood within one second displaces its own second)\n", refused);
  std::printf("  sign + verify: %.0f requests/s on this machine\n", flood / seconds);
}

void journalFigures(int requests) {
  constexpr int kRound = 1000;
  const PkeyHandle key = test::testPrivateKey();
  std::string dir = (std::filesystem::temp_directory_path() / "qwibit-journal-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so from here on `dir` names the folder that was made.
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  auto journal = NonceJournal::open(dir, systemClock() - kWindowSeconds);
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().text.c_str());
    std::exit(1);
  }
  // Holds a plain pointer to the journal, which is declared earlier and so is destroyed later.
  Receiver withJournal(test::testPublicKey(), "desktop-v1", {}, systemClock, kMaxRememberedNonces, journal->get());
  Receiver without(test::testPublicKey(), "desktop-v1");
  std::printf("\nthe receiver's own time per accepted request (%d each, rounds of %d, interleaved), journal in %s:\n",
              requests, kRound, dir.c_str());
  std::vector<double> withMs, withoutMs;
  // Works in whole rounds: 1,500 requests become two rounds, 2,000 for each receiver.
  for (int done = 0; done < requests; done += kRound) {
    // Takes turns, so that a slow spell of the machine falls on both and not on one.
    for (Receiver* receiver : {&withJournal, &without}) {
      // Signed anew for each receiver and round, outside the timed part, so the times stay fresh
      // however long the run lasts.
      std::vector<std::string> bodies;
      for (int i = 0; i < kRound; ++i) {
        bodies.push_back(
            test::signedJson(key.get(), "/insert", {{"text", "x"}}, {.ts = std::to_string(systemClock())}).dump());
      }
      auto& ms = receiver == &without ? withoutMs : withMs;
      for (const auto& body : bodies) {
        const auto start = Clock::now();
        const auto ok = receiver->post("/insert", "application/json", body);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) {
          std::fprintf(stderr, "refused: %s\n", ok.error().reason.c_str());
          std::exit(1);
        }
      }
    }
  }
  printLatencies("  with the nonce journal", withMs);
  printLatencies("  without", withoutMs);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qwibit::phone

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--journal") {
    qwibit::phone::journalFigures(argc > 2 ? std::atoi(argv[2]) : 20000);
    return 0;
  }
  const int flood = argc > 1 ? std::atoi(argv[1]) : 100000;
  // Its receiver and threads are gone when it returns, so they don't allocate while nonceFigures
  // reads the heap.
  qwibit::phone::slowClientFigures();
  qwibit::phone::nonceFigures(flood);
  return 0;
}
