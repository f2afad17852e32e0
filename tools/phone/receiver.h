// The phone's side of the device protocol, apart from HTTP: reads a request
// body, checks its envelope, applies its edit to the held text.
#pragma once

#include <mutex>
#include <ostream>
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

// Where the receiver reports; either stream may be null. Each line is
// written whole and flushed, as printableText shows it: no control character
// of a request reaches a terminal.
struct ReceiverOutput {
  std::ostream* text = nullptr;        // `text: "<held text as JSON>"` after each edit
  std::ostream* rejections = nullptr;  // `rejected POST <path>: <status> <reason>`
};

class Receiver {
 public:
  // Accepts requests signed by `publicKey` under `keyId`, judging "ts" by `clock`
  // and remembering at most `maxNonces` used nonces (see EnvelopeVerifier).
  Receiver(PkeyHandle publicKey, std::string keyId, ReceiverOutput output = {}, Clock clock = systemClock,
           std::size_t maxNonces = kMaxRememberedNonces);

  // Handles POST `path` with `body`, declared as `contentType`: the edit is
  // applied, or nothing changes and the rejection says why (415 unless the
  // body is declared application/json). Safe to call from many threads at
  // once; edits apply one at a time.
  Checked<void> post(std::string_view path, std::string_view contentType, std::string_view body);

  // The text held now.
  std::string text() const;

  // How many used nonces are remembered now.
  std::size_t rememberedNonces() const { return verifier_.rememberedNonces(); }

 private:
  Checked<void> check(std::string_view path, std::string_view contentType, std::string_view body, Edit& edit);

  EnvelopeVerifier verifier_;
  ReceiverOutput output_;
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace qwibit::phone
