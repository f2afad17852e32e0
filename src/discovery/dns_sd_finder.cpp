// The finder on Apple: dns_sd (mDNSResponder), every operation on one shared
// connection whose replies come on a serial dispatch queue of the finder's
// own, so that they are handled one at a time and stop() can end them.
#include <arpa/inet.h>
#include <dispatch/dispatch.h>
#include <dns_sd.h>
#include <netinet/in.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery/phone_finder.h"
#include "discovery/sightings.h"

namespace qwibit {
namespace {

// Announcements browsed at once, each resolved; those past it are not, so a
// flood costs bounded work.
constexpr std::size_t kMaxBrowsed = 4 * kMaxPhones;

std::string errorText(DNSServiceErrorType error) {
  if (error == kDNSServiceErr_ServiceNotRunning) return "mDNSResponder 没有运行";
  return "dns_sd 错误 " + std::to_string(error);
}

// The TXT rdata's strings: each a length byte and that many bytes.
std::vector<std::string> txtStrings(const unsigned char* txt, std::size_t size) {
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = txt[at++];
    if (length > size - at) break;
    if (length) strings.emplace_back(reinterpret_cast<const char*>(txt + at), length);
    at += length;
  }
  return strings;
}

class DnsSdFinder final : public PhoneFinder {
 public:
  ~DnsSdFinder() override { stop(); }

  Status start(FinderSink sink) override {
    sink_ = std::move(sink);
    DNSServiceErrorType error = DNSServiceCreateConnection(&connection_);
    if (error != kDNSServiceErr_NoError) {
      connection_ = nullptr;
      return fail("无法查找局域网上的手机：" + errorText(error));
    }
    queue_ = dispatch_queue_create("com.qwibit.keyboard.finder", DISPATCH_QUEUE_SERIAL);
    error = DNSServiceSetDispatchQueue(connection_, queue_);
    if (error == kDNSServiceErr_NoError) {
      // On the queue, as every later call on the connection is.
      struct Start {
        DnsSdFinder* finder;
        DNSServiceErrorType error;
      } start{this, kDNSServiceErr_NoError};
      dispatch_sync_f(queue_, &start, [](void* data) {
        auto* s = static_cast<Start*>(data);
        DnsSdFinder* f = s->finder;
        f->browse_ = f->connection_;
        s->error = DNSServiceBrowse(&f->browse_, kDNSServiceFlagsShareConnection, kDNSServiceInterfaceIndexAny,
                                    kServiceType, nullptr, onBrowse, f);
        f->reporting_ = s->error == kDNSServiceErr_NoError;
      });
      error = start.error;
    }
    if (error != kDNSServiceErr_NoError) {
      stop();
      return fail("无法查找局域网上的手机：" + errorText(error));
    }
    return {};
  }

  void stop() override {
    if (!queue_) return;
    // Deallocated on its queue, after which no reply comes.
    dispatch_sync_f(queue_, this, [](void* data) {
      auto* f = static_cast<DnsSdFinder*>(data);
      if (f->connection_) DNSServiceRefDeallocate(f->connection_);  // and every operation on it
      f->connection_ = nullptr;
      f->browsed_.clear();
      f->reporting_ = false;
    });
    dispatch_release(queue_);
    queue_ = nullptr;
  }

 private:
  // One announcement browsed on one interface, resolved to a host and port,
  // whose addresses are each one sighting.
  struct Browsed {
    DnsSdFinder* finder = nullptr;
    std::string key;
    std::string name;
    DNSServiceRef resolve = nullptr;
    DNSServiceRef addresses = nullptr;
    std::string host;
    uint16_t port = 0;
    std::vector<std::string> txt;
    std::set<std::string> ips;
  };

  void report(std::vector<FinderEvent> events) {
    for (FinderEvent& e : events) sink_(std::move(e));
  }

  // Once the daemon has gone, every phone is lost and nothing more is heard.
  void failed(DNSServiceErrorType error) {
    if (!reporting_) return;
    reporting_ = false;
    report(sightings_.forgetAll());
    sink_(FinderFailed{Error("局域网上的手机查找已停止：" + errorText(error))});
  }

  void forgetAddresses(Browsed& b) {
    if (b.addresses) DNSServiceRefDeallocate(b.addresses);
    b.addresses = nullptr;
    for (const std::string& ip : b.ips) report(sightings_.gone(b.key + "/" + ip));
    b.ips.clear();
  }

  Sighting sightingOf(const Browsed& b, const std::string& ip) const {
    return Sighting{b.key + "/" + ip, b.name, ip, b.port, b.txt};
  }

  static void DNSSD_API onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                 void* self) noexcept {
    auto* f = static_cast<DnsSdFinder*>(self);
    if (!f->reporting_) return;
    if (error != kDNSServiceErr_NoError) return f->failed(error);
    std::string key = std::to_string(interfaceIndex) + "/" + domain + "/" + name;
    const auto it = f->browsed_.find(key);
    if (!(flags & kDNSServiceFlagsAdd)) {
      if (it == f->browsed_.end()) return;
      f->forgetAddresses(*it->second);
      if (it->second->resolve) DNSServiceRefDeallocate(it->second->resolve);
      f->browsed_.erase(it);
      return;
    }
    if (it != f->browsed_.end() || f->browsed_.size() >= kMaxBrowsed) return;
    auto b = std::make_unique<Browsed>();
    b->finder = f;
    b->key = key;
    b->name = name;
    b->resolve = f->connection_;
    if (DNSServiceResolve(&b->resolve, kDNSServiceFlagsShareConnection, interfaceIndex, name, type, domain, onResolve,
                          b.get()) != kDNSServiceErr_NoError) {
      return;
    }
    f->browsed_.emplace(std::move(key), std::move(b));
  }

  // Resolved, or resolved again after its records changed.
  static void DNSSD_API onResolve(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                                  const char*, const char* host, uint16_t port, uint16_t txtLen,
                                  const unsigned char* txt, void* data) noexcept {
    auto* b = static_cast<Browsed*>(data);
    DnsSdFinder* f = b->finder;
    if (!f->reporting_) return;
    if (error != kDNSServiceErr_NoError) return f->failed(error);
    b->port = ntohs(port);
    b->txt = txtStrings(txt, txtLen);
    if (b->addresses && b->host == host) {
      for (const std::string& ip : b->ips) f->report(f->sightings_.seen(f->sightingOf(*b, ip)));
      return;
    }
    f->forgetAddresses(*b);
    b->host = host;
    b->addresses = f->connection_;
    if (DNSServiceGetAddrInfo(&b->addresses, kDNSServiceFlagsShareConnection, interfaceIndex,
                              kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6, host, onAddress,
                              b) != kDNSServiceErr_NoError) {
      b->addresses = nullptr;
    }
  }

  static void DNSSD_API onAddress(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                  const char*, const sockaddr* address, uint32_t, void* data) noexcept {
    auto* b = static_cast<Browsed*>(data);
    DnsSdFinder* f = b->finder;
    if (!f->reporting_) return;
    if (error == kDNSServiceErr_ServiceNotRunning) return f->failed(error);
    if (error != kDNSServiceErr_NoError || !address) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    } else {
      return;
    }
    const std::string ip = text;
    if (flags & kDNSServiceFlagsAdd) {
      if (b->ips.size() >= Sightings::kMaxSightingsPerPhone && !b->ips.contains(ip)) return;
      b->ips.insert(ip);
      return f->report(f->sightings_.seen(f->sightingOf(*b, ip)));
    }
    if (b->ips.erase(ip)) f->report(f->sightings_.gone(b->key + "/" + ip));
  }

  FinderSink sink_;
  dispatch_queue_t queue_ = nullptr;
  DNSServiceRef connection_ = nullptr;  // the shared connection; every operation below is on it
  DNSServiceRef browse_ = nullptr;
  std::map<std::string, std::unique_ptr<Browsed>> browsed_;
  Sightings sightings_;
  bool reporting_ = false;  // the queue's alone, once started
};

}  // namespace

std::unique_ptr<PhoneFinder> makePhoneFinder(DaemonClient&) { return std::make_unique<DnsSdFinder>(); }

}  // namespace qwibit
