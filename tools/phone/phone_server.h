// The HTTP face of the receiver: routes requests to a Receiver.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/error.h"
#include "receiver.h"
#include "server_limits.h"
#include "tls_identity.h"

namespace qwibit::phone {

// Largest request body taken; a larger one is answered 413.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Every POST goes to the Receiver: 204 when applied, else the rejection's
// status with its reason and a line feed as a text/plain body; the signed
// read POST /text is 200 with {"text": "..."}. The unsigned GET /text
// answers the same to a client on loopback and 403 to any other. Any other request: 404 "unknown path". A
// request that is not HTTP/1.x is 400 "bad request", a body over
// kMaxBodyBytes 413 "body too large"; the connection is closed after either.
// A request that asks for it (HTTP/1.1, "Expect: 100-continue") gets
// "100 Continue" once its head has been read and judged: its method and
// path, its declared type and length. A head that fails is answered at once
// and the connection closed.
//
// One thread (the one in serve()) does all the work, event-driven: reading,
// the receiver's checks and writing. Requests are applied in the order they
// arrive whole. A connection is read one request at a time: nothing more is
// read from it while its answer is being written, so a client that pipelines
// requests and never reads the answers stops costing work once its socket's
// buffers are full, and after ServerLimits::writeStall its connection may
// give way to a newcomer.
class PhoneServer {
 public:
  // `receiver` must outlive this server.
  explicit PhoneServer(Receiver& receiver, ServerLimits limits = {});
  // Only once serve() has returned (or was never called).
  ~PhoneServer();
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;

  // Binds `host`:`port`, port 0 picking a free one; returns the port bound.
  // Error: "无法在 <host> 的端口 <port> 上监听: <why>".
  Result<int> bind(const std::string& host, int port);

  // Serves HTTPS instead of HTTP with `identity` (TLS 1.2 and newer); the
  // handshake has the fixed deadline of a request. Call before serve().
  // Errors: a certificate or key that OpenSSL refuses, or a key that is not
  // the certificate's.
  Status useTls(const TlsIdentity& identity);

  // Answers requests until stop(). Call once, after a successful bind().
  // When the receiver fails (Receiver::failure(): it can no longer keep the
  // nonces it takes), the request that found it out is answered, serving
  // stops and the failure is returned.
  Status serve();

  // Makes serve() return: at once, or as soon as it starts when it has not
  // yet. Open connections are dropped. Any thread, any number of times.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qwibit::phone
