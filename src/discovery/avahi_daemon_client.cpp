#include "discovery/avahi_daemon_client.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <utility>

namespace qwibit {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{30000};

// The poll's lock, for the threads other than the poll's.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll, bool running) : poll_(running ? poll : nullptr) {
    if (poll_) avahi_threaded_poll_lock(poll_);
  }
  ~PollLock() {
    if (poll_) avahi_threaded_poll_unlock(poll_);
  }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace

void AvahiTimer::after(std::chrono::milliseconds delay, std::function<void()> then) {
  cancel();
  then_ = std::move(then);
  timeval when;
  avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
  timeout_ = poll_->timeout_new(poll_, &when, fired, this);
}

void AvahiTimer::cancel() {
  if (timeout_) poll_->timeout_free(timeout_);
  timeout_ = nullptr;
}

void AvahiTimer::fired(AvahiTimeout* timeout, void* self) noexcept {
  auto* t = static_cast<AvahiTimer*>(self);
  t->poll_->timeout_free(timeout);
  t->timeout_ = nullptr;
  // Moved out first: `then` may set the timer again, or end its owner.
  const std::function<void()> then = std::move(t->then_);
  then();
}

AvahiDaemonClient::AvahiDaemonClient(DaemonNotice notice) : notice_(std::move(notice)), backoff_(kFirstRetry) {
  poll_.reset(avahi_threaded_poll_new());
  if (!poll_) {
    error_ = AVAHI_ERR_NO_MEMORY;
    return;
  }
  reconnect_ = std::make_unique<AvahiTimer>(poll());
  // Before the thread starts, so that reachable() knows the first answer.
  connect();
  running_ = avahi_threaded_poll_start(poll_.get()) >= 0;
}

AvahiDaemonClient::~AvahiDaemonClient() {
  if (running_) avahi_threaded_poll_stop(poll_.get());
  reconnect_.reset();
  client_.reset();
  poll_.reset();
}

Status AvahiDaemonClient::reachable() {
  const PollLock lock(poll_.get(), running_);
  if (connected_) return {};
  return fail("连不上 avahi-daemon（" + avahiError(error_) + "）");
}

void AvahiDaemonClient::attach(AvahiUser& user) {
  const PollLock lock(poll_.get(), running_);
  users_.push_back(&user);
  if (connected_) user.clientState(connected_, avahi_client_get_state(connected_));
}

void AvahiDaemonClient::detach(AvahiUser& user, const std::function<void()>& release) {
  const PollLock lock(poll_.get(), running_);
  std::erase(users_, &user);
  release();
}

void AvahiDaemonClient::connect() {
  int error = 0;
  // The callback may come before avahi_client_new returns: it is handed the client.
  client_.reset(avahi_client_new(poll(), AVAHI_CLIENT_NO_FAIL, onClient, this, &error));
  if (client_) return;
  // No bus to reach the daemon over, most likely: tried again later.
  down(error);
  reconnectAfter(backoff_);
  backoff_ = std::min(2 * backoff_, kLongestRetry);
}

void AvahiDaemonClient::reconnectAfter(std::chrono::milliseconds delay) {
  reconnect_->after(delay, [this] {
    client_.reset();
    connect();
  });
}

void AvahiDaemonClient::down(int error) {
  error_ = error;
  if (connected_) {
    connected_ = nullptr;
    // A copy: a user may not detach from here, but the list must not move under us.
    for (AvahiUser* user : std::vector(users_)) user->clientGone();
  }
  if (told_) return;
  told_ = true;
  if (notice_) notice_("avahi-daemon 不可用（" + avahiError(error) + "），等它回来");
}

void AvahiDaemonClient::onClient(AvahiClient* client, AvahiClientState state, void* self) noexcept {
  auto* d = static_cast<AvahiDaemonClient*>(self);
  switch (state) {
    case AVAHI_CLIENT_CONNECTING:
      // No daemon yet: NO_FAIL waits for its name to appear on the bus.
      return d->down(AVAHI_ERR_NO_DAEMON);
    case AVAHI_CLIENT_FAILURE: {
      // The daemon (or the bus) went away. This client is done with; a new
      // one waits for the daemon. Freed from the poll, not inside its own callback.
      const int error = avahi_client_errno(client);
      d->down(error);
      if (error == AVAHI_ERR_DISCONNECTED) {
        d->reconnectAfter(std::chrono::milliseconds(0));
      } else {
        d->reconnectAfter(d->backoff_);
        d->backoff_ = std::min(2 * d->backoff_, kLongestRetry);
      }
      return;
    }
    default: break;
  }
  d->connected_ = client;
  if (state == AVAHI_CLIENT_S_RUNNING) {
    d->backoff_ = kFirstRetry;
    if (d->told_ && d->notice_) d->notice_("avahi-daemon 回来了");
    d->told_ = false;
  }
  for (AvahiUser* user : std::vector(d->users_)) user->clientState(client, state);
}

std::unique_ptr<DaemonClient> makeDaemonClient(DaemonNotice notice) {
  return std::make_unique<AvahiDaemonClient>(std::move(notice));
}

}  // namespace qwibit
