// Nonces kept across restarts: the journal on disk, and the verifier that
// starts from a store and stops taking requests when it fails.
#include "nonce_journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "phone_support.h"
#include "verifier.h"

namespace qwibit::phone {
namespace {

using test::kNow;
using Json = nlohmann::json;

// The lowest time there is, so no real timestamp falls at or below it. A journal opened on a new
// folder reports this value, and an entry kept with it gets no refused-up-to line.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
// The tests compare whole error texts, so this prefix must match the journal's byte for byte. It
// is turned into a std::string where used because a string_view has no + with a string.
constexpr std::string_view kTrouble = "nonce 记录不可用，为防止重放而停止: ";

// HOME must be set, since a std::string cannot be built from a null pointer. It must also be fresh
// for each test: one test leaves an unreadable journal in HOME/state, and others need that same
// folder to open cleanly.
std::string home() { return std::getenv("HOME"); }

std::string fileText(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned modeOf(const std::string& path) {
  // Zeroed so that a failed stat yields mode 0, which matches none of the modes expected below.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
  return st.st_mode & 07777;
}

// Keeps (ts, nonce) in `journal` as a verifier that remembers `memory` does.
Result<Keeping> keep(NonceJournal& journal, NoncesByTime& memory, std::int64_t ts, NonceBits nonce,
                     std::int64_t refusedUpTo = kNever) {
  // The nonce goes into memory first, so the memory handed to the journal already holds it. A
  // journal written anew from that memory would otherwise lose the very entry being kept.
  memory.emplace(ts, nonce);
  return journal.keep(ts, nonce, refusedUpTo, memory);
}

TEST(NonceJournal, ReadsBackWhatItKeptWithinTheWindow) {
  const std::string dir = home() + "/state/qwibit-phone";
  const std::string path = dir + "/nonce_journal.txt";
  {
    // The second argument is the oldest time still worth reading back. The block ends the
    // journal's life before the reopening below; while it is held, another open on the folder gets
    // a different file.
    auto journal = NonceJournal::open(dir, kNow - kWindowSeconds);
    ASSERT_TRUE(journal) << journal.error().text;
    EXPECT_TRUE((*journal)->kept().nonces.empty());
    EXPECT_EQ((*journal)->kept().refusedUpTo, kNever);
    NoncesByTime memory;
    ASSERT_TRUE(keep(**journal, memory, kNow - 100, {1, 2}));
    ASSERT_TRUE(keep(**journal, memory, kNow, {0xabc, 0xdef}));
    ASSERT_TRUE(keep(**journal, memory, kNow + 5, {3, 4}, kNow - 150));
  }
  // A nonce is written as 32 hex digits, high half first, so {0xabc, 0xdef} becomes
  // 0000000000000abc followed by 0000000000000def. The third entry came with a refused time, kNow
  // - 150, and that line stands before it.
  EXPECT_EQ(fileText(path),
            "1699999900 00000000000000010000000000000002\n"
            "1700000000 0000000000000abc0000000000000def\n"
            "refused-up-to 1699999850\n"
            "1700000005 00000000000000030000000000000004\n");
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  // 40 s later, the first has left the window.
  auto again = NonceJournal::open(dir, kNow + 40 - kWindowSeconds);
  // At this later time the entry from kNow - 100 is 140 s old and is dropped, while those from
  // kNow and kNow + 5 stay.
  ASSERT_TRUE(again) << again.error().text;
  const RememberedNonces& kept = (*again)->kept();
  EXPECT_EQ(kept.nonces, (std::vector<std::pair<std::int64_t, NonceBits>>{{kNow, {0xabc, 0xdef}}, {kNow + 5, {3, 4}}}));
  EXPECT_EQ(kept.refusedUpTo, kNow - 150);
  // Nothing was kept since the reopening, so open itself wrote the file anew: the expired entry is
  // gone and the refused time now leads. That time survives although it is older than the dropped
  // entry, because it is not a nonce and does not expire with them.
  EXPECT_EQ(fileText(path),
            "refused-up-to 1699999850\n"
            "1700000000 0000000000000abc0000000000000def\n"
            "1700000005 00000000000000030000000000000004\n");
}

TEST(NonceJournal, SkipsALineCutShortAndRefusesOneThatIsNotAnEntry) {
  const std::string dir = home() + "/state";
  const std::string path = dir + "/nonce_journal.txt";
  std::filesystem::create_directories(dir);
  const std::string entry = "1700000000 00000000000000010000000000000002\n";
  struct {
    const char* note;
    std::string text;
    std::optional<int> badLine;  // else read, with this many nonces
    std::size_t nonces = 0;
  } cases[] = {
      {"empty", "", {}, 0},
      {"a last line cut short (its request was never answered)", entry + "1700000001 00000000", {}, 1},
      {"a nonce too short", entry + "1700000001 0001\n", 2},
      {"a nonce that is not hex", "1700000001 0000000000000001000000000000000g\n", 1},
      {"a time that is not a number", "17e8 00000000000000010000000000000002\n", 1},
      {"no nonce", "1700000001\n", 1},
      {"an empty line", entry + "\n" + entry, 2},
      {"refused-up-to without a time", "refused-up-to \n", 1},
  };
  for (const auto& c : cases) {
    // The unnamed stream is closed at the end of the statement, so the text is on disk before open
    // reads it. Truncating removes what the previous case left.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const auto journal = NonceJournal::open(dir, kNow - kWindowSeconds);
    if (c.badLine) {
      ASSERT_FALSE(journal) << c.note;
      EXPECT_EQ(journal.error().text,
                std::string(kTrouble) + path + " 第 " + std::to_string(*c.badLine) + " 行无法识别")
          << c.note;
      EXPECT_EQ(fileText(path), c.text) << c.note << ": left as it was";
    } else {
      ASSERT_TRUE(journal) << c.note << ": " << journal.error().text;
      EXPECT_EQ((*journal)->kept().nonces.size(), c.nonces) << c.note;
    }
  }
}

// Receivers that share a state folder write a journal each and read them
// all at start, so a restart refuses what any of them took.
TEST(NonceJournal, ReceiversSharingAFolderKeepAJournalEach) {
  const std::string dir = home() + "/shared-state";
  auto first = NonceJournal::open(dir, kNow - 120);
  ASSERT_TRUE(first) << first.error().text;
  NoncesByTime memory;
  ASSERT_TRUE(keep(**first, memory, kNow, {7, 8}));
  // The first journal is still open, so this one gets the second slot and its own file name, yet
  // it also reads the entry in the first one's file.
  auto second = NonceJournal::open(dir, kNow - 120);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ((*second)->path(), dir + "/nonce_journal.2.txt");
  EXPECT_EQ((*second)->kept().nonces.size(), 1u) << "the first one's nonce";

  // Owning the journals here keeps their slots taken. The loop starts at 3 because the first two
  // are already held, and it ends with kJournalSlots of them, so the next open must fail.
  std::vector<std::unique_ptr<NonceJournal>> held;
  held.push_back(std::move(*first));
  held.push_back(std::move(*second));
  for (int slot = 3; slot <= kJournalSlots; ++slot) {
    auto more = NonceJournal::open(dir, kNow - 120);
    ASSERT_TRUE(more) << more.error().text;
    held.push_back(std::move(*more));
  }
  const auto tooMany = NonceJournal::open(dir, kNow - 120);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text, std::string(kTrouble) + dir + " 正由另一个 qwibit-phone 使用");

  // A restart takes a free journal and still knows the nonce.
  held.clear();
  // Clearing the vector destroyed the journals and so freed their slots. The nonce now comes from
  // disk alone.
  const auto restarted = NonceJournal::open(dir, kNow - 120);
  ASSERT_TRUE(restarted) << restarted.error().text;
  EXPECT_EQ((*restarted)->kept().nonces.size(), 1u);
}

// Two receivers on one state folder, running side by side: a request one
// has taken is a replay to the other, whichever started first, and also
// after the first has written its journal anew.
TEST(NonceJournal, ANonceTakenByOneReceiverOfAFolderIsRefusedByTheOthers) {
  const std::string dir = home() + "/two-receivers";
  const PkeyHandle key = test::testPrivateKey();
  // The verifier gets a bare pointer to the journal, so the journal is declared first and is
  // destroyed after it.
  auto firstJournal = NonceJournal::open(dir, kNow - 120);
  ASSERT_TRUE(firstJournal) << firstJournal.error().text;
  EnvelopeVerifier first(test::testPublicKey(), "desktop-v1", test::fixedClock, kMaxRememberedNonces,
                         firstJournal->get());
  // Taken before the second starts: read at its start.
  const Json early = test::signedJson(key.get(), "/insert", {{"text", "a"}}, {.nonce = std::string(31, '0') + "1"});
  ASSERT_TRUE(first.verify("/insert", early));
  auto secondJournal = NonceJournal::open(dir, kNow - 120);
  ASSERT_TRUE(secondJournal) << secondJournal.error().text;
  EnvelopeVerifier second(test::testPublicKey(), "desktop-v1", test::fixedClock, kMaxRememberedNonces,
                          secondJournal->get());
  struct {
    const char* what;
    EnvelopeVerifier& takes;
    EnvelopeVerifier& replayedTo;
  } cases[] = {
      {"taken by the first", first, second},
      {"taken by the second", second, first},
      {"taken by the first after its rewrite", first, second},
  };
  // Nonce 1 was used by the early request, so the cases count from 2.
  int n = 2;
  for (const auto& c : cases) {
    if (std::string_view(c.what).ends_with("rewrite")) {
      // Past the lines that make the first write its journal anew.
      NoncesByTime memory;
      // These go straight to the journal, past the first verifier. The high half 99 keeps them
      // apart from the requests' nonces, whose high half is 0. The local memory knows none of the
      // requests, so a journal written from it no longer lists them.
      for (std::uint64_t i = 0; i < 4100; ++i) ASSERT_TRUE(keep(**firstJournal, memory, kNow, {99, i}));
    }
    char nonce[33];
    // 32 digits and the ending zero byte fill the buffer exactly; 2 becomes 31 zeros and a 2.
    std::snprintf(nonce, sizeof nonce, "%032x", n++);
    const Json body = test::signedJson(key.get(), "/insert", {{"text", "b"}}, {.nonce = nonce});
    ASSERT_TRUE(c.takes.verify("/insert", body)) << c.what;
    // The same signed body goes to the other verifier, which has not seen it itself and can learn
    // of the nonce only through the shared folder.
    const auto replayed = c.replayedTo.verify("/insert", body);
    ASSERT_FALSE(replayed) << c.what;
    EXPECT_EQ(replayed.error().status, 401) << c.what;
    EXPECT_EQ(replayed.error().reason, "replayed nonce") << c.what;
  }
  // The second read this nonce at its start and must still refuse it after the first's journal was
  // rewritten without it.
  const auto early2 = second.verify("/insert", early);
  ASSERT_FALSE(early2);
  EXPECT_EQ(early2.error().status, 401);
}

TEST(NonceJournal, FailsClearlyWhereItCannotBeUsed) {
  // Both cases rest on a wrong file type, not on permission bits, which root would pass. Here a
  // plain file stands where the folder should be; below, a folder stands where the journal file
  // should be.
  std::ofstream(home() + "/a-file") << "x";
  const auto underAFile = NonceJournal::open(home() + "/a-file", kNow);
  ASSERT_FALSE(underAFile);
  EXPECT_EQ(underAFile.error().text, std::string(kTrouble) + "mkdir " + home() + "/a-file: not a directory");

  std::filesystem::create_directories(home() + "/odd/nonce_journal.txt");
  const auto aFolder = NonceJournal::open(home() + "/odd", kNow);
  ASSERT_FALSE(aFolder);
  EXPECT_EQ(aFolder.error().text, std::string(kTrouble) + "read " + home() + "/odd/nonce_journal.txt: is a directory");
}

// As root too, writes past RLIMIT_FSIZE fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return with an error that
    // the journal can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again and the destructor could not restore the old value.
    const rlimit limit{.rlim_cur = bytes, .rlim_max = before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_{};
};

// A write that fails refuses its request and every later one, and says why.
TEST(NonceJournal, AWriteThatFailsStopsTheVerifier) {
  const std::string dir = home() + "/state";
  auto journal = NonceJournal::open(dir, kNow - kWindowSeconds);
  ASSERT_TRUE(journal) << journal.error().text;
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", test::fixedClock, kMaxRememberedNonces,
                            journal->get());
  const PkeyHandle key = test::testPrivateKey();
  const auto reason = [&] {
    const auto ok = verifier.verify("/insert", test::signedJson(key.get(), "/insert", {{"text", "."}}));
    return ok ? std::string("accepted") : std::to_string(ok.error().status) + " " + ok.error().reason;
  };
  ASSERT_EQ(reason(), "accepted");
  {
    // The limit equals the file's present size, so what is there fits and the next appended byte
    // does not.
    const FileSizeLimit full(std::filesystem::file_size(dir + "/nonce_journal.txt"));
    EXPECT_EQ(reason(), "500 cannot record nonce");
  }
  // The limit is lifted by now and a write could succeed, but the verifier stays stopped after its
  // first failure.
  EXPECT_EQ(reason(), "500 cannot record nonce");
  ASSERT_TRUE(verifier.failure());
  EXPECT_EQ(verifier.failure()->text, std::string(kTrouble) + "write " + dir + "/nonce_journal.txt: file too large");
}

// Lines stay within about twice what the verifier remembers, however many
// nonces go through.
TEST(NonceJournal, IsWrittenAnewFromWhatIsRemembered) {
  const std::string dir = home() + "/state";
  auto journal = NonceJournal::open(dir, kNow - kWindowSeconds);
  ASSERT_TRUE(journal) << journal.error().text;
  NoncesByTime memory;
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(keep(**journal, memory, kNow, {0, i}));
    // Trimming comes after keep, so the journal is handed at most five nonces, and four remain for
    // the next round.
    if (memory.size() > 4) memory.erase(memory.begin());
  }
  const std::string text = fileText(dir + "/nonce_journal.txt");
  // Without rewriting there would be 10,000 lines. The lower bound shows that a rewrite still
  // carries over what is remembered.
  const auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(lines, 4);
  EXPECT_LE(lines, 4096);
}

// A store that remembers in memory what it was given.
struct MemoryStore final : NonceStore {
  const RememberedNonces& kept() const override { return before; }
  Result<Keeping> keep(std::int64_t ts, const NonceBits& nonce, std::int64_t refusedUpTo,
                       const NoncesByTime& remembered) override {
    // Checked before anything is recorded, so a failing call leaves got and the last values
    // untouched.
    if (failing) return fail(*failing);
    got.push_back({ts, nonce});
    lastRefusedUpTo = refusedUpTo;
    lastRemembered = remembered.size();
    return Keeping::kept;
  }

  RememberedNonces before;
  std::optional<std::string> failing;
  std::vector<std::pair<std::int64_t, NonceBits>> got;
  std::int64_t lastRefusedUpTo = kNever;
  std::size_t lastRemembered = 0;
};

TEST(EnvelopeVerifier, StartsFromWhatItsStoreKept) {
  MemoryStore store;
  // The times are out of order on purpose: the verifier must forget by time, not by position. With
  // room for two it drops nonce 1 from kNow - 30, and the refused time rises from kNow - 100 to
  // kNow - 30.
  store.before = {.nonces = {{kNow - 30, {0, 1}}, {kNow - 10, {0, 3}}, {kNow - 20, {0, 2}}}, .refusedUpTo = kNow - 100};
  // Room for two: the oldest is forgotten, and its time refused.
  EnvelopeVerifier verifier(test::testPublicKey(), "desktop-v1", test::fixedClock, 2, &store);
  EXPECT_EQ(verifier.rememberedNonces(), 2u);
  const PkeyHandle key = test::testPrivateKey();
  const auto reason = [&](std::int64_t ts, std::string nonce) {
    const auto ok = verifier.verify(
        "/insert", test::signedJson(key.get(), "/insert", {{"text", "."}}, {.ts = std::to_string(ts), .nonce = nonce}));
    return ok ? std::string("accepted") : ok.error().reason;
  };
  const std::string one = "00000000000000000000000000000001", three = "00000000000000000000000000000003";
  EXPECT_EQ(reason(kNow - 10, three), "replayed nonce");
  // The time equals the refused one, so the bound is inclusive. Nonce 1 itself is forgotten, hence
  // this reason and not a replay.
  EXPECT_EQ(reason(kNow - 30, one), "timestamp older than remembered nonces");
  // Refused requests must not reach the store.
  EXPECT_TRUE(store.got.empty());
  EXPECT_EQ(reason(kNow, "000000000000000000000000000000ff"), "accepted");
  EXPECT_EQ(store.got, (std::vector<std::pair<std::int64_t, NonceBits>>{{kNow, {0, 0xff}}}));
  EXPECT_EQ(store.lastRefusedUpTo, kNow - 20) << "the full memory displaced its oldest";
  // The two are nonce 3 and the one just accepted: nonce 2, from kNow - 20, made way before the
  // store was called.
  EXPECT_EQ(store.lastRemembered, 2u);

  store.failing = "disk gone";
  EXPECT_EQ(reason(kNow, "000000000000000000000000000000fe"), "cannot record nonce");
  // The store works again, yet the next request is still refused and the first failure's text is
  // the one reported.
  store.failing.reset();
  EXPECT_EQ(reason(kNow, "000000000000000000000000000000fd"), "cannot record nonce") << "for good";
  ASSERT_TRUE(verifier.failure());
  EXPECT_EQ(verifier.failure()->text, "disk gone");
}

// The server answers the request that found the store failing, then stops
// and reports why.
TEST(PhoneServer, StopsOnceItCannotKeepANonce) {
  MemoryStore store;
  store.failing = "disk gone";
  Receiver receiver(test::testPublicKey(), "desktop-v1", {}, systemClock, kMaxRememberedNonces, &store);
  PhoneServer server(receiver);
  // Port 0 lets the system choose a free port, which bind returns for the client to use.
  const int port = server.bind("127.0.0.1", 0).value();
  Status served;
  std::thread serving([&] { served = server.serve(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5);
  const PkeyHandle key = test::testPrivateKey();
  // This receiver runs on the real clock, so the request needs a current timestamp instead of the
  // fixed test time.
  const Json body = test::signedJson(key.get(), "/insert", {{"text", "x"}}, {.ts = std::to_string(systemClock())});
  const auto res = client.Post("/insert", body.dump(), "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "cannot record nonce\n");
  // Nothing here asks the server to stop, so join returns only if serve ends by itself. It also
  // makes reading served safe from a race with the thread that writes it.
  serving.join();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text, "disk gone");
  // The text of a request whose nonce could not be kept is not taken in.
  EXPECT_EQ(receiver.text(), "");
}

}  // namespace
}  // namespace qwibit::phone
