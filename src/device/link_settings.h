// What a program's link to its phones is set up with, and reading it from the
// environment when the program starts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "device/proxy_settings.h"

namespace qwibit {

// The key id that requests carry; kDefaultKeyId (signing/signing.h) when unset.
inline constexpr const char* kKeyIdVariable = "QWIBIT_KEY_ID";

struct LinkSettings {
  std::string keyId;                        // "keyId" of every request
  ProxySettings proxy;                      // where requests go
  std::vector<std::string> keyFiles;        // where the key settings file is looked for, in order
  std::chrono::milliseconds timeout{5000};  // the whole exchange, per request
  // Where the pins of https phones met so far are kept (knownPhonesPath()),
  // or why there is no such place.
  Result<std::string> knownPhonesFile = std::string();
  // Pins given for this run, by origin ("https://host:port"): they stand in
  // for known_phones.txt, which is then neither read nor written for them.
  std::map<std::string, std::string, std::less<>> trustedPins;
};

// QWIBIT_KEY_ID (else "desktop-v1"), the proxy variables, the key settings
// places and the known phones file, read now; a program reads them once when
// it starts.
LinkSettings linkSettingsFromEnvironment();

// The environment variable, trimmed of Unicode white space, or the fallback
// when that is empty or unset.
std::string envOrDefault(const char* name, std::string_view fallback);

// envOrDefault(kKeyIdVariable, kDefaultKeyId): read once when a program
// starts.
std::string keyIdSetting();

}  // namespace qwibit
