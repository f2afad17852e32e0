#include "device/device_link.h"

#include <cstdlib>
#include <string>

#include "device/body_writer.h"
#include "device/endpoint_url.h"
#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

std::unexpected<PostFailure> notApplied(Error error) { return std::unexpected(PostFailure{std::move(error), false}); }

}  // namespace

LinkSettings linkSettingsFromEnvironment() {
  LinkSettings s;
  s.keyId = keyIdSetting();
  s.proxy = proxyFromEnvironment([](const char* name) { return std::getenv(name); });
  s.keyFiles = keySettingsCandidates();
  return s;
}

DeviceLink::DeviceLink(LinkSettings settings)
    : settings_(std::move(settings)), keys_(settings_.keyFiles), transport_(settings_.proxy) {}

PostResult DeviceLink::post(std::string_view address, std::string_view method, std::string_view path,
                            const FieldMap& fields) {
  if (address.empty()) return notApplied(Error(std::string(kEmptyAddressError)));

  std::string body;
  {
    auto key = keys_.key();
    if (!key) return notApplied(std::move(key.error()));
    auto signedFields = signedBody(**key, settings_.keyId, method, path, fields);
    if (!signedFields) return notApplied(std::move(signedFields.error()));
    body = encodeBody(*signedFields);
  }

  auto url = endpointURL(address, path);
  if (!url) return notApplied(std::move(url.error()));

  HttpRequest request;
  request.method = method;
  request.url = *url;
  request.contentType = "application/json;charset=UTF-8";
  request.body = body;
  request.timeout = settings_.timeout;
  request.errorBodyLimit = 1024;
  auto response = transport_.send(request);
  if (!response) return std::unexpected(PostFailure{std::move(response.error().error), response.error().bodySent});
  if (response->status >= 200 && response->status <= 299) return {};

  // The phone answered and refused: it did not apply the request.
  std::string text(method);
  text.append(" ").append(path).append(" failed: ").append(response->statusText).append(" ");
  text.append(trimSpace(response->body));
  return notApplied(Error(std::move(text)));
}

}  // namespace qwibit
