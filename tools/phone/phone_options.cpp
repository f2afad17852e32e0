#include "phone_options.h"

#include <charconv>

#include "signing/signing.h"
#include "text/utf8.h"

namespace qwibit::phone {

namespace {

Result<int> parsePort(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return fail("--port needs a number from 0 to 65535, not \"" + std::string(text) + "\"");
  }
  return port;
}

}  // namespace

Result<PhoneOptions> parseOptions(const std::vector<std::string_view>& args, const char* envKeyId) {
  PhoneOptions options;
  options.keyId = envKeyId ? std::string(trimSpace(envKeyId)) : "";
  if (options.keyId.empty()) options.keyId = kDefaultKeyId;

  bool sawKeyId = false;
  bool portGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto value = [&]() -> Result<std::string_view> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      return args[++i];
    };
    const bool takesValue = name == "--listen" || name == "--port" || name == "--key" || name == "--pubkey" ||
                            name == "--pair" || name == "--key-id" || name == "--cert" || name == "--cert-key";
    if (!takesValue) {
      if (inlineValue) return fail(std::string(name) + " takes no value");
      if (name == "--help" || name == "-h") {
        options.help = true;
      } else if (name == "--version") {
        options.version = true;
      } else if (name == "--tls") {
        options.tls = true;
      } else {
        return fail("unknown option: " + std::string(args[i]));
      }
      continue;
    }
    const auto v = value();
    if (!v) return fail(v.error());
    if (name == "--listen") {
      if (v->empty()) return fail("--listen needs an address");
      options.listen = *v;
    } else if (name == "--port") {
      const auto port = parsePort(*v);
      if (!port) return fail(port.error());
      options.port = *port;
      portGiven = true;
    } else if (name == "--cert") {
      options.certFile = std::string(*v);
    } else if (name == "--cert-key") {
      options.certKeyFile = std::string(*v);
    } else if (name == "--key") {
      options.keyFile = std::string(*v);
    } else if (name == "--pubkey") {
      options.pubkeyFile = std::string(*v);
    } else if (name == "--pair") {
      options.pairUri = std::string(*v);
    } else {
      if (v->empty()) return fail("--key-id needs a value");
      options.keyId = *v;
      sawKeyId = true;
    }
  }
  if (options.keyFile && options.pubkeyFile) return fail("--key and --pubkey cannot be used together");
  if (options.pairUri && (options.keyFile || options.pubkeyFile)) {
    return fail("--pair cannot be used with --key or --pubkey");
  }
  if (options.pairUri && sawKeyId) return fail("--pair carries its own key id; --key-id cannot be used with it");
  if (options.certFile.has_value() != options.certKeyFile.has_value()) {
    return fail("--cert and --cert-key go together");
  }
  if (options.certFile && !options.tls) return fail("--cert and --cert-key need --tls");
  if (options.tls && !portGiven) options.port = kDefaultTlsPort;
  return options;
}

std::string usage() {
  return R"(Usage: qwibit-phone [options]
A reference phone receiver for Qwibit: checks each signed request from the
desktop, applies it to the text it holds and prints that text.

  --listen ADDR   address to listen on (default 127.0.0.1)
  --port N        port to listen on, 0 for any free one (default 5050)
  --key FILE      derive the public key from this key settings file
  --pubkey FILE   use this PEM public key (SubjectPublicKeyInfo, P-256)
  --pair URI      trust the key and key id of this pairing URI
                  (qwibit://pair?..., as qwibit-keygen --pair-uri prints it)
  --key-id ID     the key id requests must carry
                  (default: $QWIBIT_KEY_ID, else desktop-v1)
  --tls           serve HTTPS (TLS 1.2 and newer), by default on port 5051
  --cert FILE     with --tls: the certificate (PEM) ...
  --cert-key FILE ... and its private key (PEM); without these two, a
                  self-signed P-256 certificate kept in the state folder
                  ($XDG_STATE_HOME/qwibit-phone, else
                  ~/.local/state/qwibit-phone), made on first use
  --help          show this text
  --version       show the version

Without --key, --pubkey or --pair the key settings file that the desktop app finds
is used. Endpoints: POST /insert, /input, /delete, /key/return; GET /text.
With --tls it prints the certificate's fingerprint at start: the desktop
shows the same one when it first meets this receiver.
)";
}

}  // namespace qwibit::phone
