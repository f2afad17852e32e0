#include "device/device_link.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "device/body_writer.h"
#include "device/endpoint_url.h"
#include "device/wire_paths.h"
#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

// Every request is a POST, and the method is part of what is signed.
constexpr std::string_view kMethod = "POST";

std::unexpected<PostFailure> notApplied(Error error) { return std::unexpected(PostFailure{std::move(error), false}); }

// "POST <path> failed: <status text> <trimmed start of body>": the phone
// answered and refused, so it did not apply the request.
Error refusal(std::string_view path, const HttpResponse& response) {
  std::string text(kMethod);
  text.append(" ").append(path).append(" failed: ").append(response.statusText).append(" ");
  text.append(trimSpace(response.body));
  return Error(std::move(text));
}

// The field's text from a read's answer: one JSON object whose "text" is a
// string (other members are left for later versions).
Result<std::string> textOfAnswer(std::string_view answer) {
  const nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded()) return fail(std::string(kReadMalformed) + "JSON 无法解析");
  if (!json.is_object()) return fail(std::string(kReadMalformed) + "不是 JSON 对象");
  const auto it = json.find("text");
  if (it == json.end()) return fail(std::string(kReadMalformed) + "没有 \"text\"");
  if (!it->is_string()) return fail(std::string(kReadMalformed) + "\"text\" 不是字符串");
  return it->get<std::string>();
}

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

DeviceLink::DeviceLink(LinkSettings settings, Notifier notify, TrustAsker ask, Following follow)
    : settings_(std::move(settings)),
      notify_(std::move(notify)),
      ask_(std::move(ask)),
      follow_(std::move(follow)),
      watch_(watchFiles(watchedFiles(settings_))),
      keys_(settings_.keyFiles, KeySettingsCache::kDefaultSettle, watch_.get()),
      known_(settings_.knownPhonesFile, httpsOrigin, {}, watch_.get()),
      transport_(settings_.proxy) {}

std::expected<std::string, PostFailure> DeviceLink::pinFor(const std::string& origin, const HttpRequest& request,
                                                           std::chrono::steady_clock::duration& asking) {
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
  const std::string pin = pinOfFingerprint(*key);
  // The key proves the phone: one already paired at another address is the
  // same phone, whatever the address or the name it was found by.
  Result<std::vector<std::string>> elsewhere = known_.originsOf(pin);
  if (!elsewhere) return notApplied(std::move(elsewhere.error()));
  const bool newKey = elsewhere->empty();
  if (newKey && ask_) {
    const auto start = std::chrono::steady_clock::now();
    Status trusted = ask_(NewKey{origin, *key});
    asking += std::chrono::steady_clock::now() - start;
    if (!trusted) return notApplied(std::move(trusted.error()));
  }
  auto recorded = known_.record(origin, pin);
  if (!recorded) return notApplied(std::move(recorded.error()));
  if (!fingerprintOfPin(recorded->pin)) return invalidLine();
  if (recorded->added && newKey && !ask_ && notify_) notify_(firstContactText(origin, *key));
  return std::move(recorded->pin);
}

std::string DeviceLink::baseFor(const std::string& origin, const std::string& typed) {
  std::lock_guard lock(movedMu_);
  const auto it = moved_.find(origin);
  return it == moved_.end() ? typed : it->second;
}

std::optional<std::expected<HttpResponse, HttpFailure>> DeviceLink::follow(const std::string& origin,
                                                                           const std::string& pin,
                                                                           std::string_view path,
                                                                           const HttpRequest& request) {
  if (!follow_.locate) return std::nullopt;
  const std::optional<std::string> announced = follow_.locate(origin, pin);
  if (!announced) return std::nullopt;
  const Result<PhoneTarget> target = phoneTarget(*announced);
  if (!target || target->origin == origin || !isHttps(target->origin)) return std::nullopt;
  const std::string url = target->base + std::string(path);
  HttpRequest there = request;
  there.url = url;
  auto response = transport_.send(there);
  if (!response) return response;
  // The key proved it: the same phone, now reached there.
  (void)known_.record(target->origin, pin);
  {
    std::lock_guard lock(movedMu_);
    moved_.insert_or_assign(origin, target->base);
  }
  if (follow_.moved) follow_.moved(origin, target->origin);
  return response;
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

std::expected<HttpResponse, PostFailure> DeviceLink::exchange(const PhoneAddress& phone, std::string_view path,
                                                              const FieldMap& fields, std::size_t answerLimit) {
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
  const std::string url = baseFor(origin, phone.base) + std::string(path);  // the request only views it
  HttpRequest request;
  request.method = kMethod;
  request.url = url;
  request.contentType = "application/json;charset=UTF-8";
  request.body = body;
  request.timeout = settings_.timeout;
  request.errorBodyLimit = 1024;
  request.answerLimit = answerLimit;
  std::string pin;
  if (isHttps(origin)) {
    std::chrono::steady_clock::duration asking{};
    auto found = pinFor(origin, request, asking);
    if (!found) return std::unexpected(std::move(found.error()));
    pin = std::move(*found);
    request.pinnedKey = pin;
    // A first contact's handshake counts against the request's time limit;
    // a person's decision does not.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start - asking);
    request.timeout = std::max(settings_.timeout - spent, std::chrono::milliseconds(1));
  }
  auto response = transport_.send(request);
  if (!response && !response.error().keyMismatch && !response.error().bodySent && !pin.empty()) {
    if (auto followed = follow(origin, pin, path, request); followed && *followed) response = std::move(*followed);
  }
  if (!response && response.error().keyMismatch) return std::unexpected(keyChanged(origin, request));
  if (!response) return std::unexpected(PostFailure{std::move(response.error().error), response.error().bodySent});
  return std::move(*response);
}

PostResult DeviceLink::postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) {
  auto response = exchange(phone, path, fields, 0);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 200 && response->status <= 299) return {};
  return notApplied(refusal(path, *response));
}

Result<std::optional<std::string>> DeviceLink::readText(const PhoneAddress& phone) {
  auto response = exchange(phone, wire::kText, FieldMap{}, kMaxReadBytes);
  if (!response) return fail(std::move(response.error().error));
  if (response->status == 404) return std::nullopt;
  if (response->status < 200 || response->status > 299) return fail(refusal(wire::kText, *response));
  if (response->tooLong) return fail(std::string(kReadTooLong));
  auto text = textOfAnswer(response->body);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace qwibit
