#include "text/diff_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/utf8.h"

namespace qwibit {
namespace {

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes that agree from the start of a and b (n = the shorter length).
std::size_t commonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load8(a + i) ^ load8(b + i);
    if (x) {
      if constexpr (std::endian::native == std::endian::little)
        return i + std::countr_zero(x) / 8;
      else
        return i + std::countl_zero(x) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Bytes that agree backwards from aEnd and bEnd, at most n.
std::size_t commonSuffix(const char* aEnd, const char* bEnd, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load8(aEnd - i - 8) ^ load8(bEnd - i - 8);
    if (x) {
      if constexpr (std::endian::native == std::endian::little)
        return i + std::countl_zero(x) / 8;
      else
        return i + std::countr_zero(x) / 8;
    }
  }
  while (i < n && aEnd[-1 - static_cast<std::ptrdiff_t>(i)] == bEnd[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at i (1 for ASCII), or 0 where the
// byte there decodes alone as U+FFFD.
[[gnu::always_inline]] inline std::size_t validLength(std::string_view s, std::size_t i) {
  return validUtf8Length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

std::size_t stepAt(std::string_view s, std::size_t i) {
  const std::size_t n = validLength(s, i);
  return n ? n : 1;
}

// How many bytes from the start of s form valid UTF-8: the same rule again,
// as a tight loop for long runs.
std::size_t validPrefix(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && (load8(s.data() + i) & kHighBits) == 0) {
      i += 8;
    } else if (const std::size_t len = validLength(s, i)) {
      i += len;
    } else {
      break;
    }
  }
  return i;
}

// Whether decoding s from its start begins a code point at byte j. Decided
// from the bytes around j alone: only a continuation byte can be inside a
// code point, and only inside a valid sequence whose lead byte is at most
// three bytes before it.
bool isBoundary(std::string_view s, std::size_t j) {
  if (j == 0 || j >= s.size() || !isContinuation(static_cast<unsigned char>(s[j]))) return true;
  for (std::size_t k = 1; k <= 3 && k <= j; ++k) {
    if (!isContinuation(static_cast<unsigned char>(s[j - k]))) return validLength(s, j - k) <= k;
  }
  return true;
}

// Where equal bytes cannot tell (U+FFFD stands for every invalid byte, and
// for itself), the two texts are compared code point by code point.
bool sameRune(std::string_view o, std::size_t i, std::string_view n, std::size_t j) {
  return decodeRune(o, i).rune == decodeRune(n, j).rune;
}

// Where the two texts stop agreeing, as byte offsets into each: identical
// bytes, less the decoder's look-ahead (three bytes), back to a code point
// start; then code point by code point.
std::pair<std::size_t, std::size_t> prefixEnds(std::string_view o, std::string_view n) {
  const std::size_t same = commonPrefix(o.data(), n.data(), std::min(o.size(), n.size()));
  std::size_t po = same >= 3 ? same - 3 : 0;
  while (!isBoundary(o, po)) --po;
  std::size_t pn = po;
  while (po < o.size() && pn < n.size() && sameRune(o, po, n, pn)) {
    po += stepAt(o, po);
    pn += stepAt(n, pn);
  }
  return {po, pn};
}

// Replaces `removed` with `inserted`: valid runs whole, each other byte alone.
TextEdit replacement(std::string_view removed, std::string_view inserted) {
  TextEdit edit;
  while (!removed.empty()) {
    const std::size_t run = validPrefix(removed);
    for (std::size_t i = 0; i < run; ++i) {
      edit.deleteCount += !isContinuation(static_cast<unsigned char>(removed[i]));
    }
    edit.deleteCount += run < removed.size();
    removed.remove_prefix(std::min(run + 1, removed.size()));
  }
  edit.insertion.reserve(inserted.size());
  while (!inserted.empty()) {
    const std::size_t run = validPrefix(inserted);
    edit.insertion.append(inserted.substr(0, run));
    if (run < inserted.size()) appendUtf8(edit.insertion, kReplacementChar);
    inserted.remove_prefix(std::min(run + 1, inserted.size()));
  }
  return edit;
}

}  // namespace

// Bytes decide most of the work: where the two texts hold the same bytes they
// decode alike, as long as the decoder's look-ahead (three bytes) stays among
// them. Only near the first and the last differing byte are code points
// compared, and only the edit itself is decoded.
TextEdit diffText(std::string_view o, std::string_view n) {
  const auto [po, pn] = prefixEnds(o, n);

  // Suffix, after the prefix in both: identical trailing bytes, less the
  // look-behind, forward to a code point start; then backwards.
  const std::size_t tail =
      commonSuffix(o.data() + o.size(), n.data() + n.size(), std::min(o.size() - po, n.size() - pn));
  std::size_t oe = tail >= 3 ? o.size() - tail + 3 : o.size();
  while (!isBoundary(o, oe)) ++oe;
  std::size_t ne = n.size() - (o.size() - oe);
  while (oe > po && ne > pn) {
    std::size_t ob = oe - 1, nb = ne - 1;
    while (!isBoundary(o, ob)) --ob;
    while (!isBoundary(n, nb)) --nb;
    if (!sameRune(o, ob, n, nb)) break;
    oe = ob;
    ne = nb;
  }
  return replacement(o.substr(po, oe - po), n.substr(pn, ne - pn));
}

TextEdit caretEdit(std::string_view o, std::string_view n) {
  const auto [po, pn] = prefixEnds(o, n);
  return replacement(o.substr(po), n.substr(pn));
}

}  // namespace qwibit
