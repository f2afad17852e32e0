#include "device/device_link.h"

#include <algorithm>
#include <string>

#include "device/body_writer.h"
#include "device/endpoint_url.h"
#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

std::unexpected<PostFailure> notApplied(Error error) { return std::unexpected(PostFailure{std::move(error), false}); }

std::vector<std::string> watchedFiles(const LinkSettings& settings) {
  std::vector<std::string> paths = settings.keyFiles;
  if (settings.knownPhonesFile) paths.push_back(*settings.knownPhonesFile);
  return paths;
}

}  // namespace

std::string firstContactText(std::string_view origin, const Fingerprint& fingerprint) {
  std::string text = "已记住新手机 ";
  text.append(origin).append(" 的证书指纹:\n").append(displayFingerprint(fingerprint));
  text.append("\n请与手机端显示的指纹核对。");
  return text;
}

DeviceLink::DeviceLink(LinkSettings settings, Notifier notify)
    : settings_(std::move(settings)),
      notify_(std::move(notify)),
      watch_(watchFiles(watchedFiles(settings_))),
      keys_(settings_.keyFiles, KeySettingsCache::kDefaultSettle, watch_.get()),
      known_(settings_.knownPhonesFile, httpsOrigin, {}, watch_.get()),
      transport_(settings_.proxy) {}

std::expected<std::string, PostFailure> DeviceLink::pinFor(const std::string& origin, const HttpRequest& request) {
  if (const auto it = settings_.trustedPins.find(origin); it != settings_.trustedPins.end()) return it->second;
  const auto invalidLine = [&] {
    return notApplied(Error(known_.path().value_or("") + ": " + origin +
                            " 那一行的指纹无法读取；删除这一行，下次发送时会重新记住手机的证书"));
  };
  Result<std::optional<std::string>> known = known_.pinOf(origin);
  if (!known) return notApplied(std::move(known.error()));
  if (*known) {
    if (!fingerprintOfPin(**known)) return invalidLine();
    return std::move(**known);
  }

  // First contact: the key is learnt on a connection that sends nothing,
  // then the request goes out pinned to it, so that it reaches no other key.
  auto key = transport_.peerKey(request);
  if (!key) return notApplied(std::move(key.error().error));
  auto recorded = known_.record(origin, pinOfFingerprint(*key));
  if (!recorded) return notApplied(std::move(recorded.error()));
  if (!fingerprintOfPin(recorded->pin)) return invalidLine();
  if (recorded->added && notify_) notify_(firstContactText(origin, *key));
  return std::move(recorded->pin);
}

PostFailure DeviceLink::keyChanged(const std::string& origin, const HttpRequest& request) {
  std::string text = std::string(kKeyChangedPrefix) + origin + "\n手机现在出示的证书指纹:\n";
  const auto now = transport_.peerKey(request);
  text += now ? displayFingerprint(*now) : "（无法读取: " + now.error().error.text + "）";
  if (settings_.trustedPins.contains(origin)) {
    text += "\n它与指定信任的指纹不符。";
  } else {
    text += "\n如果手机确实换了证书（例如重装了应用），在 " +
            known_.path().value_or(std::string(kKnownPhonesFileName)) + " 中删除 " + origin +
            " 那一行即可忘记旧的指纹，下次发送时会记住新的。";
  }
  return PostFailure{Error(std::move(text)), false};
}

PostResult DeviceLink::postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) {
  // Every request is a POST, and the method is part of what is signed.
  constexpr std::string_view kMethod = "POST";
  // An address that reaches no phone costs no signature, and its error is
  // not hidden behind a key error.
  if (!phone.origin) return notApplied(phone.origin.error());
  const std::string& origin = *phone.origin;

  std::string body;
  {
    auto key = keys_.key();
    if (!key) return notApplied(std::move(key.error()));
    auto signedFields = signedBody(**key, settings_.keyId, kMethod, path, fields);
    if (!signedFields) return notApplied(std::move(signedFields.error()));
    body = encodeBody(*signedFields);
  }

  const auto start = std::chrono::steady_clock::now();
  // To the host as typed; the origin names the phone in pins and messages.
  const std::string url = phone.base + std::string(path);  // the request only views it
  HttpRequest request;
  request.method = kMethod;
  request.url = url;
  request.contentType = "application/json;charset=UTF-8";
  request.body = body;
  request.timeout = settings_.timeout;
  request.errorBodyLimit = 1024;
  std::string pin;
  if (isHttps(origin)) {
    auto found = pinFor(origin, request);
    if (!found) return std::unexpected(std::move(found.error()));
    pin = std::move(*found);
    request.pinnedKey = pin;
    // A first contact's handshake counts against the request's time limit.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    request.timeout = std::max(settings_.timeout - spent, std::chrono::milliseconds(1));
  }
  auto response = transport_.send(request);
  if (!response && response.error().keyMismatch) return std::unexpected(keyChanged(origin, request));
  if (!response) return std::unexpected(PostFailure{std::move(response.error().error), response.error().bodySent});
  if (response->status >= 200 && response->status <= 299) return {};

  // The phone answered and refused: it did not apply the request.
  std::string text(kMethod);
  text.append(" ").append(path).append(" failed: ").append(response->statusText).append(" ");
  text.append(trimSpace(response->body));
  return notApplied(Error(std::move(text)));
}

}  // namespace qwibit
