/*
 * Keeps the last text for each address and sends only what changed. postRealtime compares the new
 * text with the stored one and replaces it under the lock, then sends the edit with the lock
 * released, so a slow phone holds up no other address. The delete and clear operations set the
 * stored text outright before they send. The stored text is the base of the next edit, whether or
 * not the request succeeds.
 */
#include "protocol/realtime.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "protocol/post_signed.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct RealtimeState {
  std::mutex lock;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> texts;
};

// Made while the program initialises and deliberately never destroyed: a
// detached task may still be using it while the process exits.
RealtimeState& realtimeState = *new RealtimeState;

std::uint64_t load8(const char* p) {
  // `p` may have any alignment; memcpy reads it without the undefined behaviour of a cast pointer.
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes that agree from the start of a and b (n = the shorter length).
std::size_t commonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Equal bytes cancel to zero, so the first nonzero byte marks the first difference.
    const std::uint64_t x = load8(a + i) ^ load8(b + i);
    if (x) {
      // On little-endian the first byte in memory is the lowest, so the trailing zero bits count
      // the equal bytes: "abcdefgh" and "abcXefgh" give 26 / 8 = 3.
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x) / 8;
      else return i + std::countl_zero(x) / 8;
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
      // The last byte in memory is the highest here, so the leading zeros count: the same two
      // texts give 34 / 8 = 4, for "efgh".
      if constexpr (std::endian::native == std::endian::little) return i + std::countl_zero(x) / 8;
      else return i + std::countr_zero(x) / 8;
    }
  }
  while (i < n && aEnd[-1 - static_cast<std::ptrdiff_t>(i)] == bEnd[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

bool isContinuation(std::string_view s, std::size_t i) {
  // False at the end of the text, which stops the loops that move a boundary forward.
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The same rule as decodeRune (no overlong forms, surrogates or values above
// U+10FFFF), inlined: validating both texts is most of diffText's work.
bool validUtf8(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const auto inRange = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    // The bounds test comes first, so a sequence cut off by the end of the text fails instead of
    // reading past it.
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  std::size_t i = 0;
  while (i < n) {
    // No high bit in eight bytes means eight ASCII characters, passed in one step.
    if (i + 8 <= n && (load8(s.data() + i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!inRange(i + 1, 0x80, 0xBF)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // After E0 a byte below A0 would be an overlong form; after ED one above 9F would be a
      // surrogate (ED A0 80 is U+D800).
      if (!inRange(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) || !inRange(i + 2, 0x80, 0xBF)) {
        return false;
      }
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // After F0 a byte below 90 would be overlong; after F4 one above 8F would exceed U+10FFFF.
      if (!inRange(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) || !inRange(i + 2, 0x80, 0xBF) ||
          !inRange(i + 3, 0x80, 0xBF)) {
        return false;
      }
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// For valid UTF-8, code points are equal exactly when their bytes are, so the
// prefix and suffix are found on bytes and moved onto character boundaries.
TextEdit diffValid(std::string_view o, std::string_view n) {
  // May stop inside a character: "é" (C3 A9) and "è" (C3 A8) agree for one byte, and the loop
  // below steps back to 0.
  std::size_t p = commonPrefix(o.data(), n.data(), std::min(o.size(), n.size()));
  while (p > 0 && (isContinuation(o, p) || isContinuation(n, p))) --p;
  // Limited to what the prefix left, so the two can't overlap: "aa" to "aaa" has prefix 2 and
  // suffix 0, which inserts one "a".
  const std::size_t s = commonSuffix(o.data() + o.size(), n.data() + n.size(),
                                     std::min(o.size(), n.size()) - p);
  std::size_t oe = o.size() - s;
  std::size_t ne = n.size() - s;
  // The suffix may start inside a character: "é" (C3 A9) and "ũ" (C5 A9) share A9. Both ends move
  // together past it, and testing `o` is enough because the suffix bytes are the same in both.
  while (isContinuation(o, oe)) {
    ++oe;
    ++ne;
  }
  std::int64_t count = 0;
  // Counts code points, not bytes, by leaving out continuation bytes.
  for (std::size_t i = p; i < oe; ++i) count += (static_cast<unsigned char>(o[i]) & 0xC0) != 0x80;
  return {count, std::string(n.substr(p, ne - p))};
}

TextEdit diffDecoded(std::string_view oldText, std::string_view newText) {
  // Byte patterns don't mark characters reliably in invalid text, so whole decoded code points are
  // compared.
  const std::u32string o = decodeUtf8(oldText);
  const std::u32string n = decodeUtf8(newText);
  std::size_t p = 0;
  while (p < o.size() && p < n.size() && o[p] == n[p]) ++p;
  std::size_t oe = o.size(), ne = n.size();
  // Stopping at `p` keeps the suffix off the prefix.
  while (oe > p && ne > p && o[oe - 1] == n[ne - 1]) {
    --oe;
    --ne;
  }
  return {static_cast<std::int64_t>(oe - p), encodeUtf8(std::u32string_view(n).substr(p, ne - p))};
}

}  // namespace

TextEdit diffText(std::string_view oldText, std::string_view newText) {
  if (validUtf8(oldText) && validUtf8(newText)) return diffValid(oldText, newText);
  return diffDecoded(oldText, newText);
}

void setRealtimeText(std::string_view address, std::string_view text) {
  std::lock_guard hold(realtimeState.lock);
  auto it = realtimeState.texts.find(address);
  if (it == realtimeState.texts.end()) {
    realtimeState.texts.emplace(address, text);
  } else {
    it->second.assign(text);
  }
}

Status postDelete(std::string_view address, std::int64_t count) {
  // A count of zero or less still deletes one.
  if (count <= 0) count = 1;
  return postSigned(address, "POST", "/delete", FieldMap{{"count", count}});
}

Status postRealtime(std::string_view address, std::string_view text) {
  TextEdit edit;
  {
    // Comparing and storing under one lock keeps two threads from working out their edits against
    // the same old text and sending an insertion twice.
    std::lock_guard hold(realtimeState.lock);
    auto it = realtimeState.texts.find(address);
    if (it == realtimeState.texts.end()) {
      // With nothing stored, the whole text is the insertion and nothing is deleted.
      edit = diffText({}, text);
      realtimeState.texts.emplace(address, text);
    } else {
      edit = diffText(it->second, text);
      it->second.assign(text);
    }
  }
  // An unchanged text costs no request.
  if (edit.deleteCount == 0 && edit.insertion.empty()) return {};
  return postSigned(address, "POST", "/input",
                    FieldMap{{"delete", edit.deleteCount}, {"insert", std::move(edit.insertion)}});
}

Status postRealtimeDelete(std::string_view address) {
  // The next postRealtime for this address then sends its whole text as an insertion.
  setRealtimeText(address, {});
  return postDelete(address, 1);
}

Status postDeleteSync(std::string_view address, std::int64_t count, std::string_view text) {
  setRealtimeText(address, text);
  return postDelete(address, count);
}

Status postClear(std::string_view address, std::string_view text) {
  setRealtimeText(address, text);
  // Asks for up to 400 deletions in two requests; if the first fails, the second isn't sent.
  for (int i = 0; i < 2; ++i) {
    if (Status s = postDelete(address, 200); !s) return s;
  }
  return {};
}

}  // namespace qwibit
