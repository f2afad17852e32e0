// The finder on Linux: avahi-client, talking to avahi-daemon over D-Bus, on
// a threaded poll of its own, so that the GTK app and qwibit-send use it
// alike and no callback waits for the GTK main loop.
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "discovery/avahi_handles.h"
#include "discovery/phone_finder.h"
#include "discovery/sightings.h"

namespace qwibit {
namespace {

// Announcements browsed at once, each with a resolver at the daemon, so a
// flood costs the daemon bounded work: past it, a new one takes the place of
// the oldest that is not a paired phone's.
constexpr std::size_t kMaxBrowsed = 4 * kMaxPhones;

constexpr char kCantStart[] = "无法查找局域网上的手机：连不上 avahi-daemon（";
constexpr char kStopped[] = "局域网上的手机查找已停止：avahi-daemon 断开了（";

class AvahiFinder final : public PhoneFinder {
 public:
  explicit AvahiFinder(PairedPin paired) : sightings_(std::move(paired)) {}
  ~AvahiFinder() override { stop(); }

  Status start(FinderSink sink) override {
    sink_ = std::move(sink);
    poll_.reset(avahi_threaded_poll_new());
    if (!poll_) return fail(std::string(kCantStart) + avahiError(AVAHI_ERR_NO_MEMORY) + "）");
    int error = 0;
    client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags(0), onClient, this, &error));
    if (!client_) return failStart(error);
    browser_ = avahi_service_browser_new(client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                         AvahiLookupFlags(0), onBrowse, this);
    if (!browser_) return failStart(avahi_client_errno(client_.get()));
    // Nothing is reported before start() has succeeded.
    reporting_ = true;
    if (avahi_threaded_poll_start(poll_.get()) < 0) {
      reporting_ = false;
      return failStart(AVAHI_ERR_FAILURE);
    }
    running_ = true;
    return {};
  }

  void stop() override {
    if (running_) avahi_threaded_poll_stop(poll_.get());
    running_ = false;
    // The client frees its browser and resolvers with it.
    browsed_.clear();
    client_.reset();
    poll_.reset();
  }

 private:
  // One announcement browsed on one interface over one protocol.
  struct Browsed {
    AvahiFinder* finder;
    std::string key;
    std::uint64_t arrival;
    AvahiServiceResolver* resolver;  // owned by the client too; freed here once done with
    bool settled = false;            // resolved, or failed to: what it is, is known
  };

  Status failStart(int error) {
    client_.reset();
    poll_.reset();
    return fail(std::string(kCantStart) + avahiError(error) + "）");
  }

  void report(std::vector<FinderEvent> events) {
    for (FinderEvent& e : events) sink_(std::move(e));
  }

  // From the poll's thread: once the daemon has gone, every phone is lost.
  void failed(int error) {
    if (failed_ || !reporting_) return;
    failed_ = true;
    report(sightings_.forgetAll());
    sink_(FinderFailed{Error(std::string(kStopped) + avahiError(error) + "）")});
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

  static void onClient(AvahiClient* client, AvahiClientState state, void* self) noexcept {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<AvahiFinder*>(self)->failed(avahi_client_errno(client));
  }

  static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                       void* self) noexcept {
    auto* finder = static_cast<AvahiFinder*>(self);
    if (finder->failed_) return;
    if (event == AVAHI_BROWSER_FAILURE) return finder->failed(avahi_client_errno(finder->client_.get()));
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
    auto browsed = std::make_unique<Browsed>(Browsed{finder, key, finder->arrivals_++, nullptr, false});
    // Resolved over the protocol it was seen on, so that an IPv4 sighting
    // has an IPv4 address; the resolver stays to report changes.
    browsed->resolver = avahi_service_resolver_new(finder->client_.get(), interface, protocol, name, type, domain,
                                                   protocol, AvahiLookupFlags(0), onResolve, browsed.get());
    if (browsed->resolver) finder->browsed_.emplace(std::move(key), std::move(browsed));
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) noexcept {
    auto* browsed = static_cast<Browsed*>(data);
    AvahiFinder* finder = browsed->finder;
    if (finder->failed_) return;
    browsed->settled = true;
    if (event != AVAHI_RESOLVER_FOUND) {
      // Timed out, or its records expired: nothing to reach it at.
      avahi_service_resolver_free(resolver);
      browsed->resolver = nullptr;
      return finder->report(finder->sightings_.gone(browsed->key));
    }
    char ip[AVAHI_ADDRESS_STR_MAX];
    Sighting sighting{browsed->key, name, avahi_address_snprint(ip, sizeof ip, address), port, {}};
    for (AvahiStringList* s = txt; s; s = s->next) {
      sighting.txt.emplace_back(reinterpret_cast<const char*>(s->text), s->size);
    }
    // In the order they came in (each hop over D-Bus reverses Avahi's
    // last-first lists once more): the first of a key is the one that counts.
    finder->report(finder->sightings_.seen(sighting));
  }

  FinderSink sink_;
  AvahiPollHandle poll_;
  AvahiClientHandle client_;
  AvahiServiceBrowser* browser_ = nullptr;  // owned by the client
  std::map<std::string, std::unique_ptr<Browsed>> browsed_;
  Sightings sightings_;
  std::uint64_t arrivals_ = 0;
  bool running_ = false;    // the poll's thread runs
  bool reporting_ = false;  // set before the thread starts: the sink hears its events
  bool failed_ = false;     // the poll's thread alone, once running
};

}  // namespace

std::unique_ptr<PhoneFinder> makePhoneFinder(PairedPin paired) {
  return std::make_unique<AvahiFinder>(std::move(paired));
}

}  // namespace qwibit
