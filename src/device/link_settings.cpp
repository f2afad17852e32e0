/*
 * Gathers a program's link settings from the environment, each from its own reader; the timeout
 * and the pins given for this run keep their defaults.
 */
#include "device/link_settings.h"

#include <cstdlib>

#include "config/known_phones.h"
#include "keys/key_settings.h"
#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit {

LinkSettings linkSettingsFromEnvironment() {
  LinkSettings s;
  s.keyId = keyIdSetting();
  s.proxy = proxyFromEnvironment([](const char* name) { return std::getenv(name); });
  s.keyFiles = keySettingsCandidates();
  s.knownPhonesFile = knownPhonesPath();
  return s;
}

std::string envOrDefault(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, which must not reach trimSpace.
  const std::string_view trimmed = value ? trimSpace(value) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

std::string keyIdSetting() { return envOrDefault(kKeyIdVariable, kDefaultKeyId); }

}  // namespace qwibit
