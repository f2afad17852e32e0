// Checks the signed envelope of a request body with this receiver's own code:
// the canonical text, the signing string, the ECDSA P-256 signature, the key
// id, the time window and nonce reuse.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/error.h"
#include "keys/ec_key.h"
#include "nonce_store.h"

namespace qwibit::phone {

// Agreed with the desktop; the first two lines of every signing string.
inline constexpr std::string_view kSchemeTag = "QWIBIT-DESKTOP-SIGN-V1";
inline constexpr std::string_view kAppId = "com.qwibit.keyboard";
// How far "ts" may lie from this receiver's clock, either way.
inline constexpr std::int64_t kWindowSeconds = 120;
// How many used nonces are remembered at most: about 100 bytes each, so a
// flood of valid requests holds a few MiB, against the tens per second that
// a desktop sends.
inline constexpr std::size_t kMaxRememberedNonces = 1 << 16;

// A refused request: the HTTP status and a one-line reason.
struct Rejection {
  int status;
  std::string reason;
};
template <class T>
using Checked = std::expected<T, Rejection>;

inline std::unexpected<Rejection> reject(int status, std::string reason) {
  return std::unexpected<Rejection>(Rejection{status, std::move(reason)});
}

// `text` as a JSON string on one line (bytes that are not UTF-8 become U+FFFD).
std::string jsonQuoted(std::string_view text);

// The string member `name` of the object `body`: a 400 when it is missing or
// not a string.
Checked<std::string_view> stringMember(const nlohmann::json& body, std::string_view name);

// Every member of the object `body` but "sig", in ascending byte order of the
// names, as name=base64(value) joined by "&"; a string's value is its UTF-8
// bytes, an integer's its decimal digits. A member of any other type is a 400.
Checked<std::string> canonicalText(const nlohmann::json& body);

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// The eight lines that the signature covers, joined by "\n".
std::string signingString(std::string_view keyId, std::string_view method, std::string_view path, std::string_view ts,
                          std::string_view nonce, std::string_view bodyHash);

// Standard padded base64 (no line breaks).
std::string base64Encode(std::string_view bytes);

// Decodes standard padded base64, refusing anything but its one canonical
// form (no white space, no missing padding, no stray bits).
std::optional<std::string> base64Decode(std::string_view text);

// True when `derSignature` is a valid ECDSA signature by `key` over
// SHA-256(`message`).
bool verifySignature(EVP_PKEY* key, std::string_view message, std::string_view derSignature);

// Unix time in whole seconds. The verifier calls it under its lock, so it
// must not call back into the verifier.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClock();

// A request whose envelope is well formed and whose signature verifies, not
// yet judged by its time or nonce.
struct Authenticated {
  NonceBits nonce;
  std::int64_t ts = 0;
};

// Verifies envelopes against one public key and key id, and remembers every
// accepted nonce until its timestamp leaves the window. Safe to call from
// many threads at once.
//
// The memory holds at most `maxNonces` entries. When it is full, an accepted
// request displaces the entry with the oldest timestamp, and from then on
// every request at or before that timestamp is refused ("timestamp older
// than remembered nonces"): its nonce may be the one forgotten, so no
// replay is ever accepted. A request at or before the oldest remembered
// timestamp that would need a displacement is refused the same way.
//
// With a NonceStore, it starts from what the store kept and hands it every
// nonce it takes before the request is accepted. When the store fails, that
// request and every later one are refused with 500 "cannot record nonce",
// and failure() tells why.
class EnvelopeVerifier {
 public:
  // `store`, when given, must outlive the verifier.
  EnvelopeVerifier(PkeyHandle publicKey, std::string keyId, Clock clock = systemClock,
                   std::size_t maxNonces = kMaxRememberedNonces, NonceStore* store = nullptr);

  // authenticate(), then admit(): the envelope of `body`, a JSON object that
  // arrived as POST `path`. Missing or mistyped envelope fields are a 400;
  // every failed check is a 401 ("unknown key id", "bad signature", "stale
  // timestamp", "replayed nonce", ...). On success the nonce counts as used.
  Checked<void> verify(std::string_view path, const nlohmann::json& body);

  // Everything that needs no clock: the envelope's fields and forms, the key
  // id and the signature.
  Checked<Authenticated> authenticate(std::string_view path, const nlohmann::json& body) const;

  // Judges an authenticated request by its time and nonce: reads the clock
  // once, under the lock, and with that one time checks the window, drops
  // the remembered nonces that have left it, refuses a replay and records
  // the nonce.
  Checked<void> admit(const Authenticated& request);

  // How many nonces are remembered now.
  std::size_t rememberedNonces() const;

  // The store's error once it has failed; the verifier then takes nothing more.
  std::optional<Error> failure() const;

 private:
  PkeyHandle key_;
  std::string keyId_;
  Clock clock_;
  std::size_t maxNonces_;
  NonceStore* store_;
  mutable std::mutex mu_;
  std::unordered_set<NonceBits, NonceBitsHash> nonces_;
  NoncesByTime byTime_;
  // Requests at or before this timestamp are refused: a nonce of theirs may
  // have been displaced from the full memory.
  std::int64_t refusedUpTo_ = std::numeric_limits<std::int64_t>::min();
  std::optional<Error> failure_;
};

}  // namespace qwibit::phone
