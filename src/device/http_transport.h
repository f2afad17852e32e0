// The HTTP/1.1 client behind device requests (libcurl underneath): one POST
// per call over a pool of persistent connections shared by all threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "device/proxy_settings.h"
#include "keys/fingerprint.h"

namespace qwibit {

struct HttpRequest {
  std::string_view method;                  // "POST"
  std::string_view url;                     // parsed here; a URL that fails to parse is the error
  std::string_view contentType;             // the only header the caller sets
  std::string_view body;                    // sent whole with its Content-Length, never chunked
  std::chrono::milliseconds timeout{5000};  // the whole exchange, connect to last byte read
  std::size_t errorBodyLimit = 1024;        // bytes kept of a response outside 2xx
  // Bytes kept of a 2xx body; 0 drains it unread. A longer body is cut there
  // and marked (HttpResponse::tooLong).
  std::size_t answerLimit = 0;
  // https only: the pin ("sha256//<base64>") that the peer's public key must
  // match before any byte of the request leaves; empty accepts any key.
  std::string_view pinnedKey;
};

struct HttpResponse {
  long status = 0;
  // The final status line's code and reason phrase as the peer wrote them,
  // e.g. "401 Unauthorized".
  std::string statusText;
  // Outside 2xx: the first errorBodyLimit bytes of the (decoded) body, cut
  // where the limit falls, or less when reading failed part way. A 2xx body
  // is kept up to answerLimit, or drained unread so that its connection can
  // be reused.
  std::string body;
  // A 2xx body went on past answerLimit; `body` holds only its start.
  bool tooLong = false;
};

// A failed exchange. `bodySent` is false when not one byte of the request's
// body left this process, so the phone certainly did not act on it.
// `keyMismatch`: the peer's key did not match the pin (nothing was sent).
struct HttpFailure {
  Error error;
  bool bodySent = false;
  bool keyMismatch = false;
};

class HandlePool;
class TlsSessions;

class HttpTransport {
 public:
  // Idle handles kept for reuse, each holding at most one open connection,
  // and how long an idle connection is kept open.
  static constexpr std::size_t kMaxIdle = 100;
  static constexpr int kMaxRedirects = 10;
  // Below the keep-alive time of common servers (5 s and up), so that the
  // desktop closes an idle connection before the phone does: a request sent
  // just as the phone closes its side would be lost, and a new connection on
  // a LAN costs about a millisecond.
  static constexpr std::chrono::milliseconds kIdleTimeout{4'000};

  explicit HttpTransport(ProxySettings proxy, std::chrono::milliseconds idleTimeout = kIdleTimeout);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends the request and waits for the final response. 307 and 308 are
  // followed with the same method and body, at most 10, only to the same
  // scheme, host and port. A 301, 302 or 303 that would turn the request into
  // a GET is not followed but fails, naming its status line and Location
  // (bodySent false: the server answered without taking it). A request is
  // never sent twice: a kept-alive connection that dies after the body went
  // out ends in an error, not in a second copy.
  // https: TLS 1.2 or newer; the certificate is neither checked against
  // authorities nor by its host name, since a phone's is self-signed: the
  // request's pin is what identifies the peer. Connections and TLS sessions
  // are kept per origin and pin, so a new connection mostly resumes a session.
  // Errors:
  //   parse "<url>": <why the URL was rejected>
  //   Post "<url>": <why the exchange failed>
  // A response outside 2xx is not an error here. Safe from any thread.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

  // Connects to the request's https origin as send() would (proxy, time
  // limit, a full TLS handshake) and returns the fingerprint of the public
  // key that the peer presents, without sending any of the request. Errors
  // as send()'s, bodySent false. Safe from any thread.
  std::expected<Fingerprint, HttpFailure> peerKey(const HttpRequest& request);

 private:
  ProxySettings proxy_;
  std::chrono::milliseconds idleTimeout_;
  std::unique_ptr<TlsSessions> sessions_;  // outlives the pool's handles
  std::unique_ptr<HandlePool> pool_;
};

}  // namespace qwibit
