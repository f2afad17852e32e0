// What the desktop keyboard holds while it runs: the link to the phones
// (connection pool, signing key, key id), the realtime mirror, the last
// address store and the delivery queues. `Run` makes one and hands it to the shell's bridge; tests
// and qwibit-send make their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "actions/delivery.h"
#include "actions/mirror.h"
#include "config/address_store.h"
#include "device/device_link.h"

namespace qwibit {

class Keyboard {
 public:
  // Receives the error of every failed action, on a worker thread.
  using Reporter = std::function<void(const Error&)>;

  // Workers at most: the intake, the saves and up to this many phones at once. A further
  // phone with work waits for a free worker (at most one request's time
  // limit, 5 s, while every worker is held by a phone that does not answer).
  static constexpr std::size_t kMaxWorkers = 16;

  // `notify` receives what the link tells the user that is no failure (the
  // first contact with an https phone), on a worker thread.
  Keyboard(LinkSettings settings, Reporter report, Notifier notify = {}, std::size_t maxWorkers = kMaxWorkers);
  // Waits for the queued work to end.
  ~Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Takes one UI action message (JSON text) and returns at once. Messages
  // are read in the order given; each phone's actions run one at a time in
  // that order, consecutive waiting "realtime" messages for one phone
  // collapsing into the newest. Saves run in that order too, in a queue of
  // their own, so that no edit waits for the disk. Any thread; the shells
  // call it on the main thread.
  void submit(std::string message);

  // Runs `operation` in the queue of the phone that `address` reaches, after
  // everything submitted for that phone before it; its error is reported.
  // For programs that speak to the phone without a page (qwibit-send).
  void deliver(const std::string& address, std::function<Status(DeviceLink&, Mirror&)> operation);

  // Blocks until every message submitted so far has been carried out.
  void waitIdle() { queues_.waitIdle(); }

  // The same, but no later than `deadline`; false if work was left.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) { return queues_.waitIdleUntil(deadline); }

  DeviceLink& link() { return link_; }
  Mirror& mirror() { return mirror_; }
  const DeliveryQueues& queues() const { return queues_; }

 private:
  void run(Job& job);

  DeviceLink link_;
  Mirror mirror_;
  AddressStore addresses_;
  Reporter report_;
  DeliveryQueues queues_;  // last: its destructor waits for jobs that use the rest
};

}  // namespace qwibit
