// Announcing on Linux: an avahi-client entry group, on a threaded poll of
// its own beside the server's thread.
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "announce.h"
#include "discovery/avahi_handles.h"
#include "discovery/phone_finder.h"

namespace qwibit::phone {
namespace {

constexpr char kNotAnnounced[] = "没有在局域网上公布自己（avahi-daemon: ";
constexpr char kServesAnyway[] = "），照常接收";

// start() creates the poll, then the client, then starts the poll's thread; from there on the
// avahi callbacks do the work on that thread, with this object as their user data. A running
// client leads to addService(), and a name collision to rename(), which calls addService() again.
class AvahiAnnouncement final : public Announcement {
 public:
  // An interface index of 0 in the scope means every interface, which avahi writes as
  // AVAHI_IF_UNSPEC and not as 0, so it is mapped and not just cast.
  AvahiAnnouncement(const AnnounceSettings& settings, const AnnounceScope& scope, AnnounceProblem problem)
      : name_(settings.name),
        port_(static_cast<uint16_t>(settings.port)),
        txt_(settings.txt),
        interface_(scope.interfaceIndex ? static_cast<AvahiIfIndex>(scope.interfaceIndex) : AVAHI_IF_UNSPEC),
        protocol_(scope.family == AF_INET    ? AVAHI_PROTO_INET
                  : scope.family == AF_INET6 ? AVAHI_PROTO_INET6
                                             : AVAHI_PROTO_UNSPEC),
        problem_(std::move(problem)) {}

  ~AvahiAnnouncement() override {
    // The thread is stopped first, so that no callback runs while the client is being freed;
    // running_ is set only once start() has got the thread going.
    if (running_) avahi_threaded_poll_stop(poll_.get());
    // Freeing the client withdraws the service.
    client_.reset();
    // The client keeps its watches and timeouts in this poll, so the poll goes after it.
    poll_.reset();
  }

  bool start() {
    poll_.reset(avahi_threaded_poll_new());
    if (!poll_) return tell(AVAHI_ERR_NO_MEMORY);
    int error = 0;
    // The callback may come before avahi_client_new returns: it is handed the client.
    client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags(0), onClient, this, &error));
    if (!client_) return tell(error);
    if (avahi_threaded_poll_start(poll_.get()) < 0) return tell(AVAHI_ERR_FAILURE);
    running_ = true;
    return true;
  }

 private:
  // Passes on the first error only, and returns false so that start() can return the result
  // directly. told_ needs no lock: start() gets here only while no poll thread runs, and later
  // calls come from the callbacks.
  bool tell(int error) {
    if (!told_) problem_(kNotAnnounced + avahiError(error) + kServesAnyway);
    told_ = true;
    return false;
  }

  void addService(AvahiClient* client) {
    if (!group_) group_ = avahi_entry_group_new(client, onGroup, this);
    if (!group_) return (void)tell(avahi_client_errno(client));
    // The group still holds the service, so there is nothing to add.
    if (!avahi_entry_group_is_empty(group_)) return;
    AvahiStringList* txt = nullptr;
    // avahi_string_list_add puts each string at the head, so walking backwards keeps the order:
    // "pk=..." goes in first, "v=1" last, and the list starts with "v=1".
    for (auto it = txt_.rbegin(); it != txt_.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    int added = avahi_entry_group_add_service_strlst(group_, interface_, protocol_, AvahiPublishFlags(0), name_.c_str(),
                                                     kServiceType, nullptr, nullptr, port_, txt);
    avahi_string_list_free(txt);
    // A collision found here is with a service on this same computer; one with another host shows
    // up after the commit, in onGroup().
    if (added == AVAHI_ERR_COLLISION) return rename(client);
    if (added >= 0) added = avahi_entry_group_commit(group_);
    if (added < 0) tell(added);
  }

  // Another service on the LAN has the name: the next of "name #2", "#3"...
  void rename(AvahiClient* client) {
    const std::unique_ptr<char, decltype(&avahi_free)> next(avahi_alternative_service_name(name_.c_str()), avahi_free);
    if (next) name_ = next.get();
    // The reset empties the group; without it addService() would return at its emptiness check and
    // the new name would not be published.
    avahi_entry_group_reset(group_);
    addService(client);
  }

  static void onClient(AvahiClient* client, AvahiClientState state, void* self) noexcept {
    auto* a = static_cast<AvahiAnnouncement*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING) return a->addService(client);
    if (state == AVAHI_CLIENT_FAILURE) return (void)a->tell(avahi_client_errno(client));
    // The host name is being (re)registered: announced again once it runs.
    if (a->group_) avahi_entry_group_reset(a->group_);
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) noexcept {
    auto* a = static_cast<AvahiAnnouncement*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) return a->rename(avahi_entry_group_get_client(group));
    if (state == AVAHI_ENTRY_GROUP_FAILURE) (void)a->tell(avahi_client_errno(avahi_entry_group_get_client(group)));
  }

  std::string name_;
  uint16_t port_;
  std::vector<std::string> txt_;
  AvahiIfIndex interface_;
  AvahiProtocol protocol_;
  AnnounceProblem problem_;
  bool told_ = false;
  AvahiPollHandle poll_;
  AvahiClientHandle client_;
  AvahiEntryGroup* group_ = nullptr;  // owned by the client
  bool running_ = false;
};

}  // namespace

std::unique_ptr<Announcement> announce(const AnnounceSettings& settings, AnnounceProblem problem) {
  const AnnounceScope scope = announceScope(settings.listen);
  if (!scope.announced) return nullptr;
  auto announcement = std::make_unique<AvahiAnnouncement>(settings, scope, std::move(problem));
  if (!announcement->start()) return nullptr;
  return announcement;
}

}  // namespace qwibit::phone
