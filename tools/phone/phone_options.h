// The command line of qwibit-phone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "server_limits.h"

namespace qwibit::phone {

inline constexpr int kDefaultTlsPort = 5051;
inline constexpr std::size_t kMaxConnectionsOption = 1'000'000;

struct PhoneOptions {
  std::string listen = "127.0.0.1";
  int port = 5050;                        // 0: any free port; 5051 with --tls unless given
  std::optional<std::string> keyFile;     // --key: a key settings file
  std::optional<std::string> pubkeyFile;  // --pubkey: a PEM public key
  std::optional<std::string> pairUri;     // --pair: a pairing URI, with the key and the key id
  std::string keyId;
  bool tls = false;                        // --tls: serve HTTPS
  std::optional<std::string> certFile;     // --cert: the TLS certificate (PEM)
  std::optional<std::string> certKeyFile;  // --cert-key: its private key (PEM)
  std::optional<std::string> name;         // --name: the name announced on the LAN; else the host name
  bool advertise = true;                   // false with --no-advertise
  ServerLimits limits;                     // --max-connections, --max-per-address
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. `envKeyId` is the value of
// QWIBIT_KEY_ID (null when unset); trimmed of white space it is the default
// key id, "desktop-v1" when that leaves nothing. Fails with a one-line
// message on an unknown option, a missing or bad value, more than one of
// --key, --pubkey and --pair (or --pair with --key-id: the URI has its own),
// --cert without --cert-key (or the other way round), either without --tls,
// or a --name that is not 1 to 63 bytes of UTF-8 (one DNS label).
// --max-connections and --max-per-address take a whole number from 1 to
// kMaxConnectionsOption.
Result<PhoneOptions> parseOptions(const std::vector<std::string_view>& args, const char* envKeyId);

// The text that --help prints.
std::string usage();

}  // namespace qwibit::phone
