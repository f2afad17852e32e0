// Announcing on Linux: an avahi-client entry group on the process's client,
// made again each time the client connects.
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "discovery/announcer.h"
#include "discovery/avahi_daemon_client.h"
#include "discovery/phone_finder.h"

namespace qwibit {
namespace {

constexpr char kNotAnnounced[] = "没有在局域网上公布自己（avahi-daemon: ";
constexpr char kServesAnyway[] = "），照常接收";

using StringList = Handle<AvahiStringList, avahi_string_list_free>;

// Ties one entry group to the client's state: filled when the client runs, emptied when it is
// connected but not running, freed when it is gone. A new name found by rename stays in name_, so
// announcing again after a daemon restart starts from that one.
class AvahiAnnouncement final : public Announcement, AvahiUser {
 public:
  AvahiAnnouncement(AvahiDaemonClient& daemon, const AnnounceSettings& settings, const AnnounceScope& scope,
                    AnnounceProblem problem)
      : daemon_(daemon),
        name_(settings.name),
        port_(static_cast<uint16_t>(settings.port)),
        txt_(settings.txt),
        interface_(scope.interfaceIndex ? static_cast<AvahiIfIndex>(scope.interfaceIndex) : AVAHI_IF_UNSPEC),
        protocol_(scope.family == AF_INET    ? AVAHI_PROTO_INET
                  : scope.family == AF_INET6 ? AVAHI_PROTO_INET6
                                             : AVAHI_PROTO_UNSPEC),
        problem_(std::move(problem)) {
    // May call clientState before it returns, so it comes when all the fields are set.
    daemon_.attach(*this);
  }

  ~AvahiAnnouncement() override {
    // Freeing the group withdraws the service.
    daemon_.detach(*this, [this] { clientGone(); });
  }

 private:
  void tell(int error) {
    // told_ is never cleared, so the problem is heard once in the object's life, even if later
    // attempts fail too.
    if (!told_) problem_(kNotAnnounced + avahiError(error) + kServesAnyway);
    told_ = true;
  }

  void clientState(AvahiClient* client, AvahiClientState state) override {
    if (state == AVAHI_CLIENT_S_RUNNING) return addService(client);
    // The host name is being (re)registered: announced again once it runs.
    if (group_) avahi_entry_group_reset(group_);
  }

  void clientGone() override {
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
  }

  void addService(AvahiClient* client) {
    if (!group_) group_ = avahi_entry_group_new(client, onGroup, this);
    if (!group_) return tell(avahi_client_errno(client));
    // Entries already in place are left alone when the client reports running again; after a reset
    // the group is empty and is filled anew.
    if (!avahi_entry_group_is_empty(group_)) return;
    std::vector<const char*> strings;
    // These pointers borrow from txt_, which stays unchanged while the list is built from them.
    for (const std::string& s : txt_) strings.push_back(s.c_str());
    const StringList txt(avahi_string_list_new_from_array(strings.data(), static_cast<int>(strings.size())));
    int added = avahi_entry_group_add_service_strlst(group_, interface_, protocol_, AvahiPublishFlags(0), name_.c_str(),
                                                     kServiceType, nullptr, nullptr, port_, txt.get());
    // A clash known to the daemon at once shows here; one found on the network after the commit
    // arrives through onGroup. Both end in rename.
    if (added == AVAHI_ERR_COLLISION) return rename(client);
    if (added >= 0) added = avahi_entry_group_commit(group_);
    if (added < 0) tell(added);
  }

  // Another service on the LAN has the name: the next of "name #2", "#3"...
  void rename(AvahiClient* client) {
    const std::unique_ptr<char, decltype(&avahi_free)> next(avahi_alternative_service_name(name_.c_str()), avahi_free);
    if (next) name_ = next.get();
    // Without the reset, addService could find the old entries and return early. If the next name
    // is taken as well, addService comes back here: "Phone", "Phone #2", "Phone #3".
    avahi_entry_group_reset(group_);
    addService(client);
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) noexcept {
    auto* a = static_cast<AvahiAnnouncement*>(self);
    // Called from inside avahi_entry_group_new too, before group_ is set.
    if (!a->group_) return;
    if (state == AVAHI_ENTRY_GROUP_COLLISION) return a->rename(avahi_entry_group_get_client(group));
    // A daemon that went away is the client's to tell of, once.
    const int error = avahi_client_errno(avahi_entry_group_get_client(group));
    if (state == AVAHI_ENTRY_GROUP_FAILURE && error != AVAHI_ERR_DISCONNECTED) a->tell(error);
  }

  AvahiDaemonClient& daemon_;
  std::string name_;
  uint16_t port_;
  std::vector<std::string> txt_;
  AvahiIfIndex interface_;
  AvahiProtocol protocol_;
  AnnounceProblem problem_;
  // The poll's, or under its lock:
  bool told_ = false;
  AvahiEntryGroup* group_ = nullptr;  // owned by the client too
};

}  // namespace

std::unique_ptr<Announcement> announce(DaemonClient& daemon, const AnnounceSettings& settings,
                                       AnnounceProblem problem) {
  const AnnounceScope scope = announceScope(settings.listen);
  if (!scope.announced) return nullptr;
  auto& avahi = static_cast<AvahiDaemonClient&>(daemon);
  // Without a poll no client is ever made, so clientState would never come and the failure would
  // go unheard. Here `problem` is called on the caller's own thread, before it is moved from.
  if (!avahi.poll()) {
    problem(kNotAnnounced + avahiError(AVAHI_ERR_NO_MEMORY) + kServesAnyway);
    return nullptr;
  }
  return std::make_unique<AvahiAnnouncement>(avahi, settings, scope, std::move(problem));
}

}  // namespace qwibit
