// The desktop's link to its phones: one signed JSON POST per request, over a
// pool of kept-alive connections, with the signing key kept while its
// settings file is unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_watch.h"
#include "config/known_phones.h"
#include "device/http_transport.h"
#include "device/link_settings.h"
#include "device/phone_link.h"
#include "keys/fingerprint.h"
#include "keys/signing_key_cache.h"
#include "signing/field_map.h"

namespace qwibit {

// How the error for a phone whose TLS key no longer matches its pin begins;
// the origin follows, then lines of the link's own making.
inline constexpr std::string_view kKeyChangedPrefix = "手机证书已改变: ";

// What the link tells the user that is no failure: the first contact with an
// https phone, whose key it has just recorded. Lines joined by "\n".
using Notifier = std::function<void(const std::string& text)>;

// A key that no phone has shown before, met at an https origin.
struct NewKey {
  std::string origin;
  Fingerprint fingerprint;
};

// Decides whether a new key is trusted, on the posting thread, which it may
// hold while a person decides (the time does not count against the
// request's limit): nothing when it is; otherwise the error that the request
// fails with, having sent nothing.
using TrustAsker = std::function<Status(const NewKey& key)>;

// Following a paired phone whose address stopped answering: `locate` gives
// where a phone announced with `pin` is now, as a typed https address whose
// origin is not `origin` (it may browse for a moment); `moved` is told once
// the phone answered there, with both origins. Either may be empty.
struct Following {
  std::function<std::optional<std::string>(const std::string& origin, const std::string& pin)> locate;
  std::function<void(const std::string& from, const std::string& to)> moved;
};

// "已记住新手机 <origin> 的证书指纹:", the fingerprint, "请与手机端显示的指纹核对。"
std::string firstContactText(std::string_view origin, const Fingerprint& fingerprint);

class DeviceLink final : public PhoneLink {
 public:
  // `ask` decides on each key never seen before; empty trusts them all, and
  // then `notify` gets each first contact, on the thread that posts (empty
  // drops them).
  // `follow` finds a paired phone that moved.
  explicit DeviceLink(LinkSettings settings, Notifier notify = {}, TrustAsker ask = {}, Following follow = {});
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // PhoneLink: the address's error before anything is signed; otherwise
  // waits at most the time limit. Nothing on a 2xx status; otherwise the
  // error text, unchanged from where it was made: "IP地址不能为空", "IP地址无效:
  // …", a key error, the HTTP client's text, or "POST <path> failed: <status
  // text> <trimmed start of body>".
  //
  // An https phone must show the key pinned for its origin (trustedPins,
  // else known_phones.txt); libcurl checks it before any byte of the request
  // leaves. On a mismatch nothing is sent and the error is "手机证书已改变:
  // <origin>" followed by lines with the key now shown and how to forget the
  // old one. A phone with no pin yet is first met over a connection of its
  // own that sends nothing. A key that known_phones.txt holds for another
  // origin is that phone at a new address: recorded for this origin too, with
  // no question. A key never seen before is put to `ask` first; once
  // trusted it is recorded (of concurrent first contacts one records, the
  // others use that pin) and the request goes out pinned to it. A known
  // phones file that can't be read or written fails the request before
  // anything is sent.
  //
  // When a pinned phone can't be reached (nothing of the request left) and
  // `follow` locates its pin elsewhere, the request goes there, pinned to the
  // same key; once the phone answers, its pin is recorded for the new origin,
  // `follow.moved` is told, and later requests for the old origin go to the
  // new address for the link's life. A key mismatch there fails as the first
  // attempt did.
  PostResult postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) override;

  // PhoneLink: the same road as postSigned, keeping up to kMaxReadBytes of
  // the answer.
  Result<std::optional<std::string>> readText(const PhoneAddress& phone) override;

  const std::string& keyId() const { return settings_.keyId; }
  SigningKeyCache& keys() { return keys_; }

 private:
  // The pin for an https origin, recording the phone's key at first contact.
  // `asking` grows by the time a person took to decide.
  std::expected<std::string, PostFailure> pinFor(const std::string& origin, const HttpRequest& request,
                                                 std::chrono::steady_clock::duration& asking);
  // The failure for a phone whose key no longer matches its pin.
  PostFailure keyChanged(const std::string& origin, const HttpRequest& request);
  // Signs and sends; the phone's answer, whatever its status.
  std::expected<HttpResponse, PostFailure> exchange(const PhoneAddress& phone, std::string_view path,
                                                    const FieldMap& fields, std::size_t answerLimit);

  // The base URL requests for `origin` go to: where it moved, else `typed`.
  std::string baseFor(const std::string& origin, const std::string& typed);
  // Sends `request` to the phone announced with `pin` elsewhere, if any.
  std::optional<std::expected<HttpResponse, HttpFailure>> follow(const std::string& origin, const std::string& pin,
                                                                 std::string_view path, const HttpRequest& request);

  const LinkSettings settings_;
  const Notifier notify_;
  const TrustAsker ask_;
  const Following follow_;
  std::mutex movedMu_;
  std::map<std::string, std::string, std::less<>> moved_;  // origin -> the base URL it moved to
  // The key settings places and known_phones.txt, so that a request looks at
  // them only after they changed. Before the caches that use it.
  const std::unique_ptr<FileWatch> watch_;
  SigningKeyCache keys_;
  KnownPhones known_;
  HttpTransport transport_;
};

}  // namespace qwibit
