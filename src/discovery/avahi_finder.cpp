// The finder on Linux: a service browser on the process's avahi-client,
// whose threaded poll calls it, so that the GTK app and qwibit-send use it
// alike and no callback waits for the GTK main loop. While the daemon is
// gone, every phone is lost; once it is back, browsing starts again.
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "discovery/avahi_daemon_client.h"
#include "discovery/phone_finder.h"
#include "discovery/sightings.h"

namespace qwibit {
namespace {

// Announcements browsed at once, each with a resolver at the daemon, so a
// flood costs the daemon bounded work: past it, a new one takes the place of
// the oldest that is not a paired phone's.
constexpr std::size_t kMaxBrowsed = 4 * kMaxPhones;
// A resolve that failed (timed out, typically) is tried again after this,
// doubled each time it fails again up to the last.
constexpr std::chrono::milliseconds kFirstResolveRetry{1000};
constexpr std::chrono::milliseconds kLongestResolveRetry{60000};
// A browser the daemon gave up on is made again after this.
constexpr std::chrono::milliseconds kBrowseRetry{1000};

class AvahiFinder final : public PhoneFinder, AvahiUser {
 public:
  AvahiFinder(AvahiDaemonClient& daemon, PairedPin paired) : daemon_(daemon), sightings_(std::move(paired)) {}
  ~AvahiFinder() override { stop(); }

  Status start(FinderSink sink) override {
    if (!daemon_.poll()) return fail("无法查找局域网上的手机：" + avahiError(AVAHI_ERR_NO_MEMORY));
    sink_ = std::move(sink);
    browseRetry_ = std::make_unique<AvahiTimer>(daemon_.poll());
    started_ = true;
    daemon_.attach(*this);
    return {};
  }

  void stop() override {
    if (!started_) return;
    started_ = false;
    daemon_.detach(*this, [this] {
      release();
      client_ = nullptr;
      browseRetry_.reset();
      sightings_.forgetAll();
    });
  }

 private:
  // One announcement browsed on one interface over one protocol.
  struct Browsed {
    AvahiFinder* finder;
    std::string key;
    std::uint64_t arrival;
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name, type, domain;
    AvahiServiceResolver* resolver = nullptr;  // owned by the client too; freed here once done with
    AvahiTimer retry;
    std::chrono::milliseconds backoff = kFirstResolveRetry;
    bool settled = false;  // resolved, or failed to: what it is, is known
  };

  void clientState(AvahiClient* client, AvahiClientState) override {
    client_ = client;
    if (!browser_) browse();
  }

  void clientGone() override {
    release();
    client_ = nullptr;
    report(sightings_.forgetAll());
  }

  // Frees what the finder made on the client.
  void release() {
    for (auto& [key, b] : browsed_) {
      if (b->resolver) avahi_service_resolver_free(b->resolver);
    }
    browsed_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    if (browseRetry_) browseRetry_->cancel();
  }

  void browse() {
    browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                         AvahiLookupFlags(0), onBrowse, this);
    if (browser_) return;
    browseRetry_->after(kBrowseRetry, [this] {
      if (client_ && !browser_) browse();
    });
  }

  void report(std::vector<FinderEvent> events) {
    for (FinderEvent& e : events) sink_(std::move(e));
  }

  void resolve(Browsed& b) {
    // Resolved over the protocol it was seen on, so that an IPv4 sighting
    // has an IPv4 address; the resolver stays to report changes.
    b.resolver = avahi_service_resolver_new(client_, b.interface, b.protocol, b.name.c_str(), b.type.c_str(),
                                            b.domain.c_str(), b.protocol, AvahiLookupFlags(0), onResolve, &b);
    if (!b.resolver) retryResolve(b);
  }

  // Stops resolving the oldest announcement known not to be a paired
  // phone's; false when there is none. One not yet resolved is kept: it may
  // be the paired phone, and a flood read from the daemon's cache comes all
  // at once.
  bool letGoOfOldest() {
    auto oldest = browsed_.end();
    for (auto it = browsed_.begin(); it != browsed_.end(); ++it) {
      if (!it->second->settled || sightings_.paired(it->first)) continue;
      if (oldest == browsed_.end() || it->second->arrival < oldest->second->arrival) oldest = it;
    }
    if (oldest == browsed_.end()) return false;
    if (oldest->second->resolver) avahi_service_resolver_free(oldest->second->resolver);
    const std::string key = oldest->first;
    browsed_.erase(oldest);
    report(sightings_.gone(key));
    return true;
  }

  void retryResolve(Browsed& b) {
    b.retry.after(b.backoff, [this, &b] {
      if (client_ && !b.resolver) resolve(b);
    });
    b.backoff = std::min(2 * b.backoff, kLongestResolveRetry);
  }

  static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                       void* self) noexcept {
    auto* finder = static_cast<AvahiFinder*>(self);
    if (event == AVAHI_BROWSER_FAILURE) {
      // The daemon gave up on this browser: what it found is lost, and it
      // is made again (or once the client is back, if that is why).
      finder->report(finder->sightings_.forgetAll());
      return finder->browseRetry_->after(kBrowseRetry, [finder] {
        // Freed here, not inside its own callback.
        finder->release();
        if (finder->client_) finder->browse();
      });
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    std::string key = std::to_string(interface) + "/" + std::to_string(protocol) + "/" + domain + "/" + name;
    if (event == AVAHI_BROWSER_REMOVE) {
      const auto it = finder->browsed_.find(key);
      if (it == finder->browsed_.end()) return;
      if (it->second->resolver) avahi_service_resolver_free(it->second->resolver);
      finder->browsed_.erase(it);
      return finder->report(finder->sightings_.gone(key));
    }
    if (finder->browsed_.contains(key)) return;
    if (finder->browsed_.size() >= kMaxBrowsed && !finder->letGoOfOldest()) return;
    auto browsed = std::unique_ptr<Browsed>(new Browsed{finder, key, finder->arrivals_++, interface, protocol, name,
                                                        type, domain, nullptr, AvahiTimer(finder->daemon_.poll())});
    Browsed& b = *browsed;
    finder->browsed_.emplace(std::move(key), std::move(browsed));
    finder->resolve(b);
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) noexcept {
    auto* browsed = static_cast<Browsed*>(data);
    AvahiFinder* finder = browsed->finder;
    browsed->settled = true;
    if (event != AVAHI_RESOLVER_FOUND) {
      // Timed out, or its records expired: nothing to reach it at until a
      // later try resolves it.
      avahi_service_resolver_free(resolver);
      browsed->resolver = nullptr;
      finder->report(finder->sightings_.gone(browsed->key));
      return finder->retryResolve(*browsed);
    }
    browsed->backoff = kFirstResolveRetry;
    char ip[AVAHI_ADDRESS_STR_MAX];
    Sighting sighting{browsed->key, name, avahi_address_snprint(ip, sizeof ip, address), port, {}};
    for (AvahiStringList* s = txt; s; s = s->next) {
      sighting.txt.emplace_back(reinterpret_cast<const char*>(s->text), s->size);
    }
    // In the order they came in (each hop over D-Bus reverses Avahi's
    // last-first lists once more): the first of a key is the one that counts.
    finder->report(finder->sightings_.seen(sighting));
  }

  AvahiDaemonClient& daemon_;
  FinderSink sink_;
  bool started_ = false;
  // The poll's, or under its lock:
  AvahiClient* client_ = nullptr;           // while connected
  AvahiServiceBrowser* browser_ = nullptr;  // owned by the client too
  std::unique_ptr<AvahiTimer> browseRetry_;
  std::map<std::string, std::unique_ptr<Browsed>> browsed_;
  Sightings sightings_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace

std::unique_ptr<PhoneFinder> makePhoneFinder(DaemonClient& daemon, PairedPin paired) {
  // The build links one backend: the daemon client is avahi's.
  return std::make_unique<AvahiFinder>(static_cast<AvahiDaemonClient&>(daemon), std::move(paired));
}

}  // namespace qwibit
