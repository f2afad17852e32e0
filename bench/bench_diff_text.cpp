// diffText and caretEdit on 1 MiB texts beside the floor they are judged
// against: decoding the same two texts from UTF-8 into code points.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "text/diff_text.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

// A text of about kSize bytes from `alphabet`, and a copy changed in the
// middle (three characters replaced by two others), as typing does.
struct TextPair {
  std::string oldText, newText;
};

TextPair makePair(const std::vector<std::string>& alphabet) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> chars;
  std::size_t bytes = 0;
  while (bytes < kSize) {
    chars.push_back(alphabet[pick(rng)]);
    bytes += chars.back().size();
  }
  TextPair p;
  for (const auto& c : chars) p.oldText += c;
  const std::size_t mid = chars.size() / 2;
  chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(mid), chars.begin() + static_cast<std::ptrdiff_t>(mid + 3));
  chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(mid), {"\u00e9", "X"});
  for (const auto& c : chars) p.newText += c;
  return p;
}

const TextPair& pairFor(int kind) {
  static const TextPair ascii = makePair({"a", "b", "c", "d", "e", " ", "x", "y", "z", "."});
  static const TextPair cjk = makePair({"你", "好", "们", "的", "是", "中", "文", "字"});
  static const TextPair mixed = makePair({"a", "b", " ", "你", "好", "\u00e9", "\U0001F44D"});
  switch (kind) {
    case 0: return ascii;
    case 1: return cjk;
    default: return mixed;
  }
}

const char* kKindNames[] = {"ascii", "cjk", "mixed"};

void BM_DiffText(benchmark::State& state) {
  const TextPair& p = pairFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qwibit::TextEdit edit = qwibit::diffText(p.oldText, p.newText);
    benchmark::DoNotOptimize(edit);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.oldText.size() + p.newText.size())));
}

// The edit as the phone gets it: from the middle on, the rest is counted and
// copied into the insertion.
void BM_CaretEdit(benchmark::State& state) {
  const TextPair& p = pairFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qwibit::TextEdit edit = qwibit::caretEdit(p.oldText, p.newText);
    benchmark::DoNotOptimize(edit);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.oldText.size() + p.newText.size())));
}

void BM_DecodeFloor(benchmark::State& state) {
  const TextPair& p = pairFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::u32string o = qwibit::decodeUtf8(p.oldText);
    std::u32string n = qwibit::decodeUtf8(p.newText);
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.oldText.size() + p.newText.size())));
}

// Nothing in common: the whole old text is counted and the whole new text
// becomes the insertion.
void BM_DiffTextDisjoint(benchmark::State& state) {
  const std::string oldText = "<" + pairFor(1).oldText + ">";
  const std::string newText = "[" + pairFor(1).newText + "]";
  for (auto _ : state) {
    qwibit::TextEdit edit = qwibit::diffText(oldText, newText);
    benchmark::DoNotOptimize(edit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (oldText.size() + newText.size())));
}

BENCHMARK(BM_DiffText)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaretEdit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFloor)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffTextDisjoint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
