#include "protocol/post_signed.h"

#include <chrono>
#include <string>

#include "keys/desktop_key.h"
#include "protocol/http_transport.h"
#include "protocol/signing.h"
#include "text/utf8.h"

namespace qwibit {

Status postSigned(std::string_view address, std::string_view method, std::string_view path,
                  const FieldMap& fields) {
  if (address.empty()) return fail("IP地址不能为空");

  std::string body;
  {
    // The key lives only as long as the signing needs it.
    auto key = desktopPrivateKey();
    if (!key) return fail(std::move(key.error()));
    // Takes the same method and path that the request below is sent with; change them together.
    auto signedFields = signedBody(*key, method, path, fields);
    if (!signedFields) return fail(std::move(signedFields.error()));
    body = encodeBody(*signedFields);
  }

  auto url = endpointURL(address, path);
  if (!url) return fail(std::move(url.error()));

  HttpRequest request;
  request.method = method;
  request.url = *url;
  request.contentType = "application/json;charset=UTF-8";
  request.body = body;
  request.timeout = std::chrono::seconds(5);
  // An error body only supplies the end of the failure text below, so its start is enough.
  request.errorBodyLimit = 1024;
  auto response = HttpTransport::shared().send(request);
  if (!response) return fail(std::move(response.error()));
  if (response->status >= 200 && response->status <= 299) return {};

  std::string text(method);
  text.append(" ").append(path).append(" failed: ").append(response->statusText).append(" ");
  text.append(trimSpace(response->body));
  return fail(std::move(text));
}

}  // namespace qwibit
