// qwibit-phone: a reference phone receiver for the desktop keyboard.
#include <unistd.h>

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "announced_name.h"
#include "common/version.h"
#include "discovery/announcer.h"
#include "line_writer.h"
#include "nonce_journal.h"
#include "phone_options.h"
#include "phone_server.h"
#include "public_key.h"
#include "state_folder.h"
#include "text/printable_text.h"
#include "tls_identity.h"

namespace {

using namespace qwibit;
using namespace qwibit::phone;

// Messages name paths and file contents that came from outside: shown with
// controls escaped.
int failWith(const std::string& message) {
  std::cerr << "qwibit-phone: " << printableText(message) << std::endl;
  return 1;
}

// The key to trust; --pair also sets the key id.
Result<PkeyHandle> loadKey(const PhoneOptions& options, std::string& keyId) {
  if (options.pairUri) {
    auto paired = keyFromPairingUri(*options.pairUri);
    if (!paired) return fail(paired.error());
    keyId = std::move(paired->keyId);
    return std::move(paired->key);
  }
  if (options.pubkeyFile) return publicKeyFromPemFile(*options.pubkeyFile);
  if (options.keyFile) return publicKeyFromSettingsFile(*options.keyFile);
  return publicKeyFromDesktopSettings();
}

Result<TlsIdentity> loadIdentity(const PhoneOptions& options, const std::string& stateDir) {
  if (options.certFile) return readIdentity(*options.certFile, *options.certKeyFile);
  return stateIdentity(stateDir);
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Bodies of up to 1 MiB are mapped and unmapped each on their own, so that
  // memory taken by a burst of them is given back when it is over; glibc
  // would otherwise raise this threshold after the first such body and keep
  // the rest in its heap.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = parseOptions(args, std::getenv("QWIBIT_KEY_ID"));
  if (!options) {
    std::cerr << "qwibit-phone: " << printableText(options.error().text) << "（用 --help 查看用法）" << std::endl;
    return 2;
  }
  if (options->help) {
    std::cout << usage();
    return 0;
  }
  if (options->version) {
    std::cout << "qwibit-phone " << kVersion << std::endl;
    return 0;
  }

  std::string keyId = options->keyId;
  auto key = loadKey(*options, keyId);
  if (!key) return failWith(key.error().text);
  const auto stateDir = phoneStateDir();
  if (!stateDir) return failWith(stateDir.error().text);
  // Its key and nonces are trusted only where nobody else can change them.
  if (const Status own = checkStateFolder(*stateDir, ::geteuid()); !own) return failWith(own.error().text);
  // Read back before anything is served: a restart refuses what the last
  // run took within the window.
  const auto journal = NonceJournal::open(*stateDir, systemClock() - kWindowSeconds);
  if (!journal) return failWith(journal.error().text);

  // A stdout or stderr that nobody reads holds up these writers, never the
  // server. They go after the server and the receiver, which use them.
  LineWriter textOut(STDOUT_FILENO), rejectionsOut(STDERR_FILENO);
  Receiver receiver(std::move(*key), keyId,
                    {.text = [&](std::string line) { textOut.write(std::move(line)); },
                     .rejections = [&](std::string line) { rejectionsOut.write(std::move(line)); }},
                    systemClock, kMaxRememberedNonces, journal->get());
  PhoneServer server(receiver, options->limits);
  std::optional<Fingerprint> fingerprint;
  if (options->tls) {
    const auto identity = loadIdentity(*options, *stateDir);
    if (!identity) return failWith(identity.error().text);
    if (const auto used = server.useTls(*identity); !used) return failWith(used.error().text);
    const auto own = certificateFingerprint(identity->certificatePem);
    if (!own) return failWith(own.error().text);
    fingerprint = *own;
  }
  const auto port = server.bind(options->listen, options->port);
  if (!port) return failWith(port.error().text);
  // Tests and scripts read this first line to learn the port.
  std::cout << "正在监听 " << (options->tls ? "https://" : "http://") << printableText(hostForUrl(options->listen))
            << ':' << *port << std::endl;
  std::cout << "key id: " << printableText(jsonQuoted(keyId)) << std::endl;
  if (fingerprint) std::cout << "证书指纹: " << displayFingerprint(*fingerprint) << std::endl;
  // Announced on the LAN while it serves, so that desktops offer it; a
  // daemon that restarts is waited for, and said so on stderr.
  const auto say = [&](const std::string& line) { rejectionsOut.write("qwibit-phone: " + printableText(line)); };
  std::unique_ptr<DaemonClient> daemon;
  std::unique_ptr<Announcement> announced;
  if (options->advertise && announceScope(options->listen).announced) {
    daemon = makeDaemonClient(say);
    announced = announce(*daemon,
                         {.name = options->name.value_or(defaultAnnouncedName()),
                          .listen = options->listen,
                          .port = *port,
                          .txt = announcedTxt(fingerprint)},
                         say);
  }
  if (const auto served = server.serve(); !served) return failWith(served.error().text);
  return 0;
}
