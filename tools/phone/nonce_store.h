// Where the verifier keeps the nonces it has taken so that a restart still
// knows them: within the time window, a request taken before the restart is
// refused after it as well.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qwibit::phone {

// A nonce's 32 hex digits as 128 bits.
struct NonceBits {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const NonceBits&) const = default;
};

struct NonceBitsHash {
  // Nonces are random; mixing the halves is plenty.
  std::size_t operator()(const NonceBits& n) const noexcept {
    return static_cast<std::size_t>(n.high ^ (n.low * 0x9e3779b97f4a7c15ull));
  }
};

// Used nonces with the time ("ts") of the request that used each, oldest first.
using NoncesByTime = std::set<std::pair<std::int64_t, NonceBits>>;

// What a verifier remembers: its nonces, and the time at or before which it
// refuses every request because a nonce of that time may have been forgotten.
struct RememberedNonces {
  std::vector<std::pair<std::int64_t, NonceBits>> nonces;  // (ts, nonce)
  std::int64_t refusedUpTo = std::numeric_limits<std::int64_t>::min();
};

// What became of a nonce handed to a store.
enum class Keeping {
  kept,
  // Another receiver that shares the store took it (or may have: its time
  // is at or before what that one has forgotten); it is not kept.
  takenElsewhere,
};

class NonceStore {
 public:
  virtual ~NonceStore() = default;

  // What the store held when it was opened.
  virtual const RememberedNonces& kept() const = 0;

  // Keeps `nonce`, taken by a request of time `ts`, and `refusedUpTo`.
  // `remembered` is all the verifier remembers now, this nonce included, for
  // a store that would rather write itself anew from it. Called under the
  // verifier's lock, before the request is answered. On an error the request
  // is refused, and so is every one after it.
  virtual Result<Keeping> keep(std::int64_t ts, const NonceBits& nonce, std::int64_t refusedUpTo,
                               const NoncesByTime& remembered) = 0;
};

}  // namespace qwibit::phone
