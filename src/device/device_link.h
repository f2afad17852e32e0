// The desktop's link to its phones: one signed JSON POST per request, over a
// pool of kept-alive connections, with the signing key kept while its
// settings file is unchanged.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "device/http_transport.h"
#include "keys/signing_key_cache.h"
#include "signing/field_map.h"

namespace qwibit {

struct LinkSettings {
  std::string keyId;                        // "keyId" of every request
  ProxySettings proxy;                      // where requests go
  std::vector<std::string> keyFiles;        // where the key settings file is looked for, in order
  std::chrono::milliseconds timeout{5000};  // the whole exchange, per request
};

// QWIBIT_KEY_ID (else "desktop-v1"), the proxy variables and the key
// settings places, read now; a program reads them once when it starts.
LinkSettings linkSettingsFromEnvironment();

// A request that failed. `maybeApplied` is false when the phone certainly did
// not act on it: nothing of its body left this process (no address, a key
// error, a refused or unresolvable connection), or the phone answered with a
// status outside 200-299. It is true when the phone may have taken it (a time
// limit or a connection lost after sending).
struct PostFailure {
  Error error;
  bool maybeApplied = false;
};
using PostResult = std::expected<void, PostFailure>;

// The outcome without the failure's kind, for callers that only report it.
inline Status statusOf(PostResult result) {
  if (!result) return fail(std::move(result.error().error));
  return {};
}

class DeviceLink {
 public:
  explicit DeviceLink(LinkSettings settings);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Signs `fields` and sends them as the JSON body of `method` `path` to the
  // phone at `address` (already trimmed), waiting at most the time limit.
  // Nothing on a 2xx status; otherwise the error text, unchanged from where it
  // was made: "IP地址不能为空", "IP地址无效: …", a key error, the HTTP
  // client's text, or "<method> <path> failed: <status text> <trimmed start
  // of body>". Safe from many threads at once.
  PostResult post(std::string_view address, std::string_view method, std::string_view path, const FieldMap& fields);

  // statusOf(post(...)).
  Status postSigned(std::string_view address, std::string_view method, std::string_view path, const FieldMap& fields) {
    return statusOf(post(address, method, path, fields));
  }

  const std::string& keyId() const { return settings_.keyId; }
  SigningKeyCache& keys() { return keys_; }

 private:
  const LinkSettings settings_;
  SigningKeyCache keys_;
  HttpTransport transport_;
};

}  // namespace qwibit
