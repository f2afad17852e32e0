// Announcing on Apple: DNSServiceRegister, its replies on a serial dispatch
// queue of its own. mDNSResponder renames on a conflict by itself.
#include <arpa/inet.h>
#include <dispatch/dispatch.h>
#include <dns_sd.h>

#include <memory>
#include <string>
#include <utility>

#include "discovery/announcer.h"
#include "discovery/phone_finder.h"

namespace qwibit {
namespace {

std::string notAnnounced(DNSServiceErrorType error) {
  const std::string why =
      error == kDNSServiceErr_ServiceNotRunning ? "mDNSResponder 没有运行" : "dns_sd 错误 " + std::to_string(error);
  return "没有在局域网上公布自己（" + why + "），照常接收";
}

class DnsSdAnnouncement final : public Announcement {
 public:
  explicit DnsSdAnnouncement(AnnounceProblem problem) : problem_(std::move(problem)) {}

  ~DnsSdAnnouncement() override {
    if (!queue_) return;
    // Deallocated on its queue, after which no reply comes; this withdraws it.
    dispatch_sync_f(queue_, this, [](void* data) {
      auto* a = static_cast<DnsSdAnnouncement*>(data);
      if (a->service_) DNSServiceRefDeallocate(a->service_);
    });
    dispatch_release(queue_);
  }

  bool start(const AnnounceSettings& settings, const AnnounceScope& scope) {
    // The TXT rdata: length-prefixed strings.
    std::string txt;
    for (const std::string& s : settings.txt) {
      if (s.size() > 255) continue;
      txt += static_cast<char>(s.size());
      txt += s;
    }
    const DNSServiceErrorType error = DNSServiceRegister(
        &service_, 0, scope.interfaceIndex, settings.name.c_str(), kServiceType, nullptr, nullptr,
        htons(static_cast<uint16_t>(settings.port)), static_cast<uint16_t>(txt.size()), txt.data(), onRegister, this);
    if (error != kDNSServiceErr_NoError) {
      service_ = nullptr;
      problem_(notAnnounced(error));
      return false;
    }
    queue_ = dispatch_queue_create("com.qwibit.phone.announce", DISPATCH_QUEUE_SERIAL);
    DNSServiceSetDispatchQueue(service_, queue_);
    return true;
  }

 private:
  static void DNSSD_API onRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*,
                                   const char*, void* self) noexcept {
    auto* a = static_cast<DnsSdAnnouncement*>(self);
    if (error != kDNSServiceErr_NoError && !a->told_) a->problem_(notAnnounced(error));
    if (error != kDNSServiceErr_NoError) a->told_ = true;
  }

  AnnounceProblem problem_;
  DNSServiceRef service_ = nullptr;
  dispatch_queue_t queue_ = nullptr;
  bool told_ = false;
};

}  // namespace

// mDNSResponder keeps registrations across its own restarts; the daemon
// client holds nothing for them.
std::unique_ptr<Announcement> announce(DaemonClient&, const AnnounceSettings& settings, AnnounceProblem problem) {
  const AnnounceScope scope = announceScope(settings.listen);
  if (!scope.announced) return nullptr;
  auto announcement = std::make_unique<DnsSdAnnouncement>(std::move(problem));
  if (!announcement->start(settings, scope)) return nullptr;
  return announcement;
}

}  // namespace qwibit
