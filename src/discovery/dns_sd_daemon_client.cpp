// The Apple DaemonClient: dns_sd opens a connection to mDNSResponder per
// operation, so there is no long-lived client to hold; the daemon is
// launchd's to keep running.
#include <memory>

#include "discovery/daemon_client.h"

namespace qwibit {
namespace {

class DnsSdDaemonClient final : public DaemonClient {
 public:
  Status reachable() override { return {}; }
};

}  // namespace

std::unique_ptr<DaemonClient> makeDaemonClient(DaemonNotice) { return std::make_unique<DnsSdDaemonClient>(); }

}  // namespace qwibit
