// The finder on Apple: dns_sd (mDNSResponder), every operation on one shared
// connection whose replies come on a serial dispatch queue of the finder's
// own, so that they are handled one at a time and stop() can end them.
#include <arpa/inet.h>
#include <dispatch/dispatch.h>
#include <dns_sd.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kMaxRetry{30000};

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
    queue_ = dispatch_queue_create("com.qwibit.keyboard.finder", DISPATCH_QUEUE_SERIAL);
    alive_ = std::make_shared<DnsSdFinder*>(this);
    // On the queue, as every later call on the connection is.
    struct Start {
      DnsSdFinder* finder;
      DNSServiceErrorType error;
    } start{this, kDNSServiceErr_NoError};
    dispatch_sync_f(queue_, &start, [](void* data) {
      auto* s = static_cast<Start*>(data);
      s->error = s->finder->connect();
    });
    if (start.error != kDNSServiceErr_NoError) {
      stop();
      return fail("无法查找局域网上的手机：" + errorText(start.error));
    }
    return {};
  }

  void stop() override {
    if (!queue_) return;
    // Deallocated on its queue, after which no reply comes, and no retry
    // already waiting on the queue runs.
    dispatch_sync_f(queue_, this, [](void* data) {
      auto* f = static_cast<DnsSdFinder*>(data);
      f->drop();
      *f->alive_ = nullptr;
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

  // On the queue: a new connection, browsing on it.
  DNSServiceErrorType connect() {
    DNSServiceErrorType error = DNSServiceCreateConnection(&connection_);
    if (error != kDNSServiceErr_NoError) {
      connection_ = nullptr;
      return error;
    }
    error = DNSServiceSetDispatchQueue(connection_, queue_);
    if (error == kDNSServiceErr_NoError) {
      browse_ = connection_;
      error = DNSServiceBrowse(&browse_, kDNSServiceFlagsShareConnection, kDNSServiceInterfaceIndexAny, kServiceType,
                               nullptr, onBrowse, this);
    }
    if (error != kDNSServiceErr_NoError) drop();
    reporting_ = error == kDNSServiceErr_NoError;
    return error;
  }

  // On the queue: the connection and every operation on it deallocated.
  void drop() {
    if (connection_) DNSServiceRefDeallocate(connection_);
    connection_ = nullptr;
    browse_ = nullptr;
    browsed_.clear();
    reporting_ = false;
  }

  // Runs `work` on the queue after `delay`, unless stop() comes first.
  void later(std::chrono::milliseconds delay, void (*work)(DnsSdFinder*)) {
    struct Later {
      std::shared_ptr<DnsSdFinder*> finder;
      void (*work)(DnsSdFinder*);
    };
    const auto when = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count() * NSEC_PER_MSEC));
    dispatch_after_f(when, queue_, new Later{alive_, work}, [](void* data) {
      const std::unique_ptr<Later> l(static_cast<Later*>(data));
      if (DnsSdFinder* f = *l->finder) l->work(f);
    });
  }

  // mDNSResponder went away (a restart, `killall -HUP`): every phone is lost,
  // and the finder connects again, after 1 s, then 2, 4 ... at most 30 s
  // apart, until the daemon answers.
  void daemonGone() {
    if (!reporting_) return;
    reporting_ = false;
    report(sightings_.forgetAll());
    std::fprintf(stderr, "局域网上的手机查找中断：%s，正在重新连接\n",
                 errorText(kDNSServiceErr_ServiceNotRunning).c_str());
    retry_ = kFirstRetry;
    // Not inside the reply of an operation on the connection it drops.
    later(std::chrono::milliseconds(0), [](DnsSdFinder* f) {
      f->drop();
      f->reconnectLater();
    });
  }

  void reconnectLater() {
    later(retry_, [](DnsSdFinder* f) {
      if (f->connect() == kDNSServiceErr_NoError) return;
      f->retry_ = std::min(f->retry_ * 2, kMaxRetry);
      f->reconnectLater();
    });
  }

  // Any other error ends the finder: every phone is lost and nothing more is
  // heard.
  void failed(DNSServiceErrorType error) {
    if (error == kDNSServiceErr_ServiceNotRunning) return daemonGone();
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

  // Resolved: the host, port and TXT strings, once.
  static void DNSSD_API onResolve(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                                  const char*, const char* host, uint16_t port, uint16_t txtLen,
                                  const unsigned char* txt, void* data) noexcept {
    auto* b = static_cast<Browsed*>(data);
    DnsSdFinder* f = b->finder;
    if (!f->reporting_) return;
    if (error != kDNSServiceErr_NoError) return f->failed(error);
    b->port = ntohs(port);
    b->txt = txtStrings(txt, txtLen);
    // Answered: a resolve left running keeps asking on the network. The
    // address lookup stays, to follow the phone's addresses.
    DNSServiceRefDeallocate(b->resolve);
    b->resolve = nullptr;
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
    if (error == kDNSServiceErr_ServiceNotRunning) return f->daemonGone();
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
  bool reporting_ = false;                         // the queue's alone, once started
  std::chrono::milliseconds retry_ = kFirstRetry;  // the queue's
  // This finder until stop(), for the work waiting on the queue.
  std::shared_ptr<DnsSdFinder*> alive_;
};

}  // namespace

std::unique_ptr<PhoneFinder> makePhoneFinder() { return std::make_unique<DnsSdFinder>(); }

}  // namespace qwibit
