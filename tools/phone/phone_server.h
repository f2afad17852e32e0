// The HTTP face of the receiver: routes requests to a Receiver.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>

#include "common/error.h"
#include "receiver.h"

namespace qwibit::phone {

// Largest request body taken; a larger one is answered 413.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// Connections served at once, each on a thread of its own while it lasts
// (idle keep-alive and slow clients included); more wait for a free thread.
inline constexpr std::size_t kMaxConnections = 256;

// Every POST goes to the Receiver: 204 when applied, else the rejection's
// status with its reason and a line feed as a text/plain body.
// GET /text: {"text": "..."}. Any other request: 404 "unknown path".
class PhoneServer {
 public:
  // `receiver` must outlive this server. A connection is kept open for
  // `keepAlive` waiting for its next request (its first one included);
  // stopping waits for open connections at most that long.
  explicit PhoneServer(Receiver& receiver, std::chrono::seconds keepAlive = std::chrono::seconds(5));
  ~PhoneServer();
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;

  // Binds `host`:`port`, port 0 picking a free one; returns the port bound.
  Result<int> bind(const std::string& host, int port);

  // Answers requests until stop(), each connection on a thread of its own
  // (at most kMaxConnections at once). Call once, after a successful bind().
  Status serve();

  // Makes serve() return: at once, or as soon as it starts when it has not
  // yet. Any thread, any number of times.
  void stop();

 private:
  void onStarted();

  Receiver& receiver_;
  httplib::Server http_;
  std::mutex mu_;
  bool started_ = false;
  bool stopRequested_ = false;
};

}  // namespace qwibit::phone
