// The phone's side of the device protocol, apart from HTTP: reads a request
// body, checks its envelope, applies its edit to the held text.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/wire_paths.h"
#include "held_text.h"
#include "verifier.h"

namespace qwibit::phone {

// The four endpoints; all are POST.
inline constexpr std::string_view kEndpoints[] = {wire::kInsert, wire::kInput, wire::kDelete, wire::kReturn};

// Reads the edit that POST `path` asks for from the object `body`: a 404 for
// an unknown path, a 400 for a missing or mistyped field.
Checked<Edit> readEdit(std::string_view path, const nlohmann::json& body);

// Valid bodies are flat objects of a few members; these bound what a body
// may cost before its signature is checked.
inline constexpr int kMaxBodyDepth = 2;
inline constexpr std::size_t kMaxBodyMembers = 64;

// Parses a request body as one JSON object; a 400 for malformed JSON, a
// value that is not an object, an object that repeats a member name or has
// more than kMaxBodyMembers members, or nesting deeper than kMaxBodyDepth
// (the object itself is the first level). Refuses as soon as the parser gets
// there, before anything deeper is built. A member at the second level is
// kept as an empty array or object: its content is never stored.
Checked<nlohmann::json> parseBody(std::string_view body);

// Takes one line, without its line feed. Called under the receiver's lock,
// so lines come in the order of the edits; it must not wait for an output.
using LineSink = std::function<void(std::string line)>;

// Where the receiver reports; either may be empty. Each line is as
// printableText shows it: no control character of a request reaches a
// terminal.
struct ReceiverOutput {
  LineSink text;        // `text: "<held text as JSON>"` after each edit
  LineSink rejections;  // `拒绝了 POST "<path>": <status> <reason>`
};

class Receiver {
 public:
  // Accepts requests signed by `publicKey` under `keyId`, judging "ts" by `clock`
  // and remembering at most `maxNonces` used nonces, kept in `store` when
  // given (see EnvelopeVerifier).
  Receiver(PkeyHandle publicKey, std::string keyId, ReceiverOutput output = {}, Clock clock = systemClock,
           std::size_t maxNonces = kMaxRememberedNonces, NonceStore* store = nullptr);

  // Handles POST `path` with `body`, declared as `contentType`: the edit is
  // applied, or nothing changes and the rejection says why (415 unless the
  // body is declared application/json). Safe to call from many threads at
  // once; edits apply one at a time.
  Checked<void> post(std::string_view path, std::string_view contentType, std::string_view body);

  // Handles the signed read, POST wire::kText with `body` (the envelope
  // alone) declared as `contentType`: the answer textAnswer() once the
  // envelope is good, or the rejection, reported as post() reports one; an
  // envelope missing or mistyped is 401, as a bad one is. The held text
  // stays as it is.
  Checked<std::string> read(std::string_view contentType, std::string_view body);

  // The held text as a read answers it: {"text": "..."}, with invalid bytes
  // as U+FFFD.
  std::string textAnswer() const;

  // What post() or read() would judge of POST `path` before reading its
  // body: the path and the declared type. A refusal is reported as post()
  // reports one.
  Checked<void> checkHead(std::string_view path, std::string_view contentType);

  // The text held now.
  std::string text() const;

  // How many used nonces are remembered now.
  std::size_t rememberedNonces() const { return verifier_.rememberedNonces(); }

  // Set once the nonce store has failed: every request is refused from then on.
  std::optional<Error> failure() const { return verifier_.failure(); }

 private:
  Checked<void> check(std::string_view path, std::string_view contentType, std::string_view body, Edit& edit);
  // Reports `refusal` of POST `path`; call with mu_ held.
  void reportLocked(std::string_view path, const Rejection& refusal);

  EnvelopeVerifier verifier_;
  ReceiverOutput output_;
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace qwibit::phone
