// What the desktop keyboard holds while it runs: the link to the phones
// (connection pool, signing key, key id), the realtime mirror and the
// delivery queues. `Run` makes one and hands it to the shell's bridge; tests
// and qwibit-send make their own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "actions/delivery.h"
#include "actions/mirror.h"
#include "device/device_link.h"

namespace qwibit {

class Keyboard {
 public:
  // Receives the error of every failed action, on a worker thread.
  using Reporter = std::function<void(const Error&)>;

  // Workers at most: the intake and up to this many phones at once. A further
  // phone with work waits for a free worker (at most one request's time
  // limit, 5 s, while every worker is held by a phone that does not answer).
  static constexpr std::size_t kMaxWorkers = 16;

  Keyboard(LinkSettings settings, Reporter report, std::size_t maxWorkers = kMaxWorkers);
  // Waits for the queued work to end.
  ~Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Takes one UI action message (JSON text) and returns at once. Messages
  // are read and saves are made in the order given; each phone's actions run
  // one at a time in that order, consecutive waiting "realtime" messages for
  // one address collapsing into the newest. Any thread; the shells call it
  // on the main thread.
  void submit(std::string message);

  // Runs `operation` in the queue of the phone that `address` reaches, after
  // everything submitted for that phone before it; its error is reported.
  // For programs that speak to the phone without a page (qwibit-send).
  void deliver(const std::string& address, std::function<Status(DeviceLink&, Mirror&)> operation);

  // Blocks until every message submitted so far has been carried out.
  void waitIdle() { queues_.waitIdle(); }

  DeviceLink& link() { return link_; }
  Mirror& mirror() { return mirror_; }
  const DeliveryQueues& queues() const { return queues_; }

 private:
  void run(Job& job);

  DeviceLink link_;
  Mirror mirror_;
  Reporter report_;
  DeliveryQueues queues_;  // last: its destructor waits for jobs that use the rest
};

}  // namespace qwibit
