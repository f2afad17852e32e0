// The desktop's link to its phones: one signed JSON POST per request, over a
// pool of kept-alive connections, with the signing key kept while its
// settings file is unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_watch.h"
#include "config/known_phones.h"
#include "device/http_transport.h"
#include "device/link_settings.h"
#include "device/phone_link.h"
#include "keys/signing_key_cache.h"
#include "signing/field_map.h"

namespace qwibit {

// How the error for a phone whose TLS key no longer matches its pin begins;
// the origin follows, then lines of the link's own making.
inline constexpr std::string_view kKeyChangedPrefix = "手机证书已改变: ";

// What the link tells the user that is no failure: the first contact with an
// https phone, whose key it has just recorded. Lines joined by "\n".
using Notifier = std::function<void(const std::string& text)>;

// "已记住新手机 <origin> 的证书指纹:", the fingerprint, "请与手机端显示的指纹核对。"
std::string firstContactText(std::string_view origin, const Fingerprint& fingerprint);

class DeviceLink final : public PhoneLink {
 public:
  // `notify` gets each first contact, on the thread that posts; empty drops
  // them.
  explicit DeviceLink(LinkSettings settings, Notifier notify = {});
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
  // own that sends nothing; its key is recorded (of concurrent first
  // contacts one records, the others use that pin), `notify` is told once,
  // and the request then goes out pinned to that key. A known phones file
  // that can't be read or written fails the request before anything is sent.
  PostResult postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) override;

  const std::string& keyId() const { return settings_.keyId; }
  SigningKeyCache& keys() { return keys_; }

 private:
  // The pin for an https origin, recording the phone's key at first contact.
  std::expected<std::string, PostFailure> pinFor(const std::string& origin, const HttpRequest& request);
  // The failure for a phone whose key no longer matches its pin.
  PostFailure keyChanged(const std::string& origin, const HttpRequest& request);

  const LinkSettings settings_;
  const Notifier notify_;
  // The key settings places and known_phones.txt, so that a request looks at
  // them only after they changed. Before the caches that use it.
  const std::unique_ptr<FileWatch> watch_;
  SigningKeyCache keys_;
  KnownPhones known_;
  HttpTransport transport_;
};

}  // namespace qwibit
