#include "verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <vector>

#include "keys/openssl_handle.h"

namespace qwibit::phone {

namespace {

bool isLowerHex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "ts" is decimal digits; 18 of them keep it inside int64.
std::optional<std::int64_t> parseTimestamp(std::string_view ts) {
  if (ts.empty() || ts.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), value);
  if (ec != std::errc() || end != ts.data() + ts.size() || ts.front() == '-') return std::nullopt;
  return value;
}

NonceBits nonceBits(std::string_view hex) {
  const auto half = [](std::string_view digits) {
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
  };
  return {half(hex.substr(0, 16)), half(hex.substr(16, 16))};
}

}  // namespace

std::string jsonQuoted(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Checked<std::string_view> stringMember(const nlohmann::json& body, std::string_view name) {
  const auto it = body.find(name);
  if (it == body.end()) return reject(400, "missing field " + jsonQuoted(name));
  if (!it->is_string()) return reject(400, "field " + jsonQuoted(name) + " must be a string");
  return std::string_view(it->get_ref<const std::string&>());
}

Checked<std::string> canonicalText(const nlohmann::json& body) {
  std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "sig") continue;
    if (!it->is_string() && !it->is_number_integer()) {
      return reject(400, "field " + jsonQuoted(it.key()) + " must be a string or an integer");
    }
    members.emplace_back(it.key(), &*it);
  }
  // string_view compares as unsigned bytes, which is the required order.
  std::ranges::sort(members, {}, &std::pair<std::string_view, const nlohmann::json*>::first);
  std::string out;
  for (const auto& [name, value] : members) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += base64Encode(value->is_string() ? value->get_ref<const std::string&>() : value->dump());
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 0xF];
  }
  return hex;
}

std::string signingString(std::string_view keyId, std::string_view method, std::string_view path, std::string_view ts,
                          std::string_view nonce, std::string_view bodyHash) {
  std::string out;
  for (const auto line : {kSchemeTag, kAppId, keyId, method, path, ts, nonce, bodyHash}) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  // EVP_DecodeBlock tolerates white space and stray bits; the round trip does not.
  if (base64Encode(out) != text) return std::nullopt;
  return out;
}

bool verifySignature(EVP_PKEY* key, std::string_view message, std::string_view derSignature) {
  const MdCtxHandle ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(derSignature.data()), derSignature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refused signature leaves entries in this thread's error queue.
  ERR_clear_error();
  return ok;
}

std::int64_t systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

EnvelopeVerifier::EnvelopeVerifier(PkeyHandle key, std::string keyId, Clock clock, std::size_t maxNonces,
                                   NonceStore* store)
    : key_(std::move(key)), keyId_(std::move(keyId)), clock_(std::move(clock)), maxNonces_(maxNonces), store_(store) {
  if (!store_) return;
  const RememberedNonces& kept = store_->kept();
  refusedUpTo_ = kept.refusedUpTo;
  nonces_.reserve(std::min(kept.nonces.size(), maxNonces_) + 1);
  for (const auto& [ts, nonce] : kept.nonces) {
    // Kept in time order, as a journal keeps them: each goes in at the end.
    if (ts > refusedUpTo_ && nonces_.insert(nonce).second) byTime_.emplace_hint(byTime_.end(), ts, nonce);
  }
  // More than fit: the oldest are forgotten as when the memory is full.
  while (nonces_.size() > maxNonces_) {
    refusedUpTo_ = byTime_.begin()->first;
    nonces_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
}

Checked<void> EnvelopeVerifier::verify(std::string_view path, const nlohmann::json& body) {
  const auto request = authenticate(path, body);
  if (!request) return std::unexpected(request.error());
  // Only signed requests may claim a nonce, so forged ones cannot use up the
  // memory or block a genuine request.
  return admit(*request);
}

Checked<Authenticated> EnvelopeVerifier::authenticate(std::string_view path, const nlohmann::json& body) const {
  const auto keyId = stringMember(body, "keyId");
  if (!keyId) return std::unexpected(keyId.error());
  const auto ts = stringMember(body, "ts");
  if (!ts) return std::unexpected(ts.error());
  const auto nonce = stringMember(body, "nonce");
  if (!nonce) return std::unexpected(nonce.error());
  const auto sig = stringMember(body, "sig");
  if (!sig) return std::unexpected(sig.error());
  const auto canonical = canonicalText(body);
  if (!canonical) return std::unexpected(canonical.error());

  if (*keyId != keyId_) return reject(401, "unknown key id");
  const auto time = parseTimestamp(*ts);
  if (!time) return reject(401, "malformed timestamp");
  if (nonce->size() != 32 || !isLowerHex(*nonce)) return reject(401, "malformed nonce");
  const auto der = base64Decode(*sig);
  if (!der) return reject(401, "malformed signature");

  const std::string message = signingString(*keyId, "POST", path, *ts, *nonce, sha256Hex(*canonical));
  if (!verifySignature(key_.get(), message, *der)) return reject(401, "bad signature");
  return Authenticated{nonceBits(*nonce), *time};
}

Checked<void> EnvelopeVerifier::admit(const Authenticated& request) {
  constexpr std::string_view kNotKept = "cannot record nonce";
  std::lock_guard lock(mu_);
  if (failure_) return reject(500, std::string(kNotKept));
  // One reading, taken under the lock: a time read before it (say, before the
  // signature check) could be older than the one another thread has pruned
  // with meanwhile, and a replay at the window's edge would then pass the
  // window check and miss its pruned nonce.
  const std::int64_t now = clock_();
  const std::int64_t ts = request.ts;
  if (ts < now - kWindowSeconds || ts > now + kWindowSeconds) return reject(401, "stale timestamp");
  // Once its timestamp is outside the window, a replay fails as stale
  // without the entry.
  while (!byTime_.empty() && byTime_.begin()->first < now - kWindowSeconds) {
    nonces_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
  if (nonces_.contains(request.nonce)) return reject(401, "replayed nonce");
  constexpr std::string_view kTooOld = "timestamp older than remembered nonces";
  if (ts <= refusedUpTo_) return reject(401, std::string(kTooOld));
  if (nonces_.size() >= maxNonces_) {
    // Displacing an entry as old as this request would forget a nonce that
    // this very timestamp may replay.
    if (byTime_.empty() || ts <= byTime_.begin()->first) return reject(401, std::string(kTooOld));
    const auto oldest = byTime_.begin();
    refusedUpTo_ = oldest->first;
    nonces_.erase(oldest->second);
    byTime_.erase(oldest);
  }
  nonces_.insert(request.nonce);
  byTime_.emplace(ts, request.nonce);
  if (store_) {
    const auto kept = store_->keep(ts, request.nonce, refusedUpTo_, byTime_);
    if (!kept) {
      failure_ = kept.error();
      return reject(500, std::string(kNotKept));
    }
    if (*kept == Keeping::takenElsewhere) {
      nonces_.erase(request.nonce);
      byTime_.erase({ts, request.nonce});
      return reject(401, "replayed nonce");
    }
  }
  return {};
}

std::optional<Error> EnvelopeVerifier::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

std::size_t EnvelopeVerifier::rememberedNonces() const {
  std::lock_guard lock(mu_);
  return nonces_.size();
}

}  // namespace qwibit::phone
