// The Linux DaemonClient: the process's one avahi-client and the threaded
// poll it runs on. It connects with AVAHI_CLIENT_NO_FAIL, so that a daemon
// that is not there yet is waited for, and makes a new client when the old
// one fails (the daemon or the bus went away), with a back-off.
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "discovery/avahi_handles.h"
#include "discovery/daemon_client.h"

namespace qwibit {

// What a finder or an announcement hears of the client, on the poll's thread
// with the poll's lock held.
class AvahiUser {
 public:
  // The client is connected (a state other than CONNECTING and FAILURE), or
  // has changed state while connected; also right after attach() when it is.
  virtual void clientState(AvahiClient* client, AvahiClientState state) = 0;
  // The connection is gone: everything made on the client must be freed now.
  virtual void clientGone() = 0;

 protected:
  ~AvahiUser() = default;
};

// A one-shot timer on the poll; only on the poll's thread or with its lock
// held, and gone before the client it came from.
class AvahiTimer {
 public:
  explicit AvahiTimer(const AvahiPoll* poll) : poll_(poll) {}
  ~AvahiTimer() { cancel(); }
  AvahiTimer(const AvahiTimer&) = delete;
  AvahiTimer& operator=(const AvahiTimer&) = delete;

  // Calls `then` after `delay`, in place of what was set before.
  void after(std::chrono::milliseconds delay, std::function<void()> then);
  void cancel();
  bool pending() const { return timeout_ != nullptr; }

 private:
  static void fired(AvahiTimeout* timeout, void* self) noexcept;

  const AvahiPoll* poll_;
  AvahiTimeout* timeout_ = nullptr;
  std::function<void()> then_;
};

class AvahiDaemonClient final : public DaemonClient {
 public:
  explicit AvahiDaemonClient(DaemonNotice notice);
  ~AvahiDaemonClient() override;

  Status reachable() override;

  // Adds `user`, which hears clientState() at once when connected. Any thread
  // but the poll's.
  void attach(AvahiUser& user);
  // Removes `user`, then runs `release` (which frees what it made on the
  // client) with the lock still held: once it returns, `user` hears nothing
  // more. Any thread but the poll's.
  void detach(AvahiUser& user, const std::function<void()>& release);

  // The poll, for timers. Null when it could not be made.
  const AvahiPoll* poll() const { return poll_ ? avahi_threaded_poll_get(poll_.get()) : nullptr; }

 private:
  static void onClient(AvahiClient* client, AvahiClientState state, void* self) noexcept;
  void connect();
  void down(int error);
  void reconnectAfter(std::chrono::milliseconds delay);

  DaemonNotice notice_;
  AvahiPollHandle poll_;
  AvahiClientHandle client_;
  std::vector<AvahiUser*> users_;
  std::unique_ptr<AvahiTimer> reconnect_;
  std::chrono::milliseconds backoff_;
  AvahiClient* connected_ = nullptr;  // the client while it is connected
  int error_ = 0;                     // why it is not
  bool told_ = false;                 // "gone" said, "back" not yet
  bool running_ = false;              // the poll's thread runs
};

}  // namespace qwibit
