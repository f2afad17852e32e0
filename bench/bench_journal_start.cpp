// The receiver's start with its nonce journal: empty, and at the largest
// size it accepts (16 MiB of nonces inside the window, the worst a journal
// can hold), each read into a verifier as qwibit-phone does before it
// serves. The largest should take at most 10x the empty one.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "nonce_journal.h"
#include "phone/phone_support.h"
#include "verifier.h"

namespace {

using namespace qwibit;
using namespace qwibit::phone;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::size_t kLargest = 16 << 20;

std::string journalText(std::size_t bytes) {
  std::string text;
  std::mt19937_64 random(7);
  char line[64];
  while (true) {
    const int n = std::snprintf(line, sizeof line, "%" PRId64 " %016" PRIx64 "%016" PRIx64 "\n",
                                kNow - 100 + static_cast<std::int64_t>(random() % 200), random(), random());
    if (text.size() + static_cast<std::size_t>(n) > bytes) break;
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

void JournalStart(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() / "qwibit-bench-journal").string();
  const std::string text = journalText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    if (!text.empty()) std::ofstream(dir + "/" + nonceJournalName(1), std::ios::binary) << text;
    state.ResumeTiming();
    auto journal = NonceJournal::open(dir, kNow - kWindowSeconds);
    if (!journal) {
      state.SkipWithError(journal.error().text.c_str());
      break;
    }
    EnvelopeVerifier verifier(
        test::testPublicKey(), "desktop-v1", [] { return kNow; }, kMaxRememberedNonces, journal->get());
    benchmark::DoNotOptimize(verifier.rememberedNonces());
  }
  state.counters["journal_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  std::filesystem::remove_all(dir);
}
BENCHMARK(JournalStart)->Arg(0)->Arg(kLargest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
