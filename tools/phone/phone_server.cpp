#include "phone_server.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "client_key.h"
#include "connection_table.h"

namespace qwibit::phone {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A request's line and headers; the desktop's are a few hundred bytes.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;
// Read buffer: a whole head fits; a body passes through it into the request.
constexpr std::size_t kBufferBytes = 2 * kMaxHeadBytes;
constexpr char kUnsignedReadRefusal[] = "GET /text answers loopback clients only; read with a signed POST /text";
// After a failed accept (out of descriptors, say), before the next try.
constexpr std::chrono::milliseconds kAcceptRetry{100};

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

struct PhoneServer::State {
  template <class Stream>
  class Session;

  State(Receiver& r, ServerLimits l)
      : receiver(r), limits(l), table({.total = l.connections, .perAddress = l.connectionsPerAddress}) {}

  void accept();

  Receiver& receiver;
  const ServerLimits limits;
  // Touched only on the thread in serve(). Declared before `io`, whose end
  // destroys the connections that are still in it.
  ConnectionTable table;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::optional<ssl::context> tls;  // set: every connection speaks TLS
};

// One accepted connection, alive while an operation of its own is pending;
// over TLS when Stream is TlsStream.
template <class Stream>
class PhoneServer::State::Session final : public std::enable_shared_from_this<Session<Stream>>,
                                          public ConnectionTable::Member {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... StreamArgs>
  explicit Session(State& server, StreamArgs&&... args) : server_(server), stream_(std::forward<StreamArgs>(args)...) {}
  ~Session() { server_.table.leave(*this); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    if constexpr (kTls) {
      // The handshake has a request's fixed deadline, so a client that
      // connects and stays silent holds its socket no longer than a slow one.
      lowest().expires_after(server_.limits.requestDeadline);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](ErrorCode ec) {
        if (!ec && !self->displaced_) self->awaitRequest();
      });
    } else {
      awaitRequest();
    }
  }

  void displace() override {
    displaced_ = true;
    stall_.cancel();
    lowest().close();
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // An idle connection waits keepAlive for a request to begin.
  void awaitRequest() {
    server_.table.waiting(*this);
    if (buffer_.size() > 0) return readRequest();  // the next one came with the last
    lowest().expires_after(server_.limits.keepAlive);
    stream_.async_read_some(buffer_.prepare(kBufferBytes),
                            [self = this->shared_from_this()](ErrorCode ec, std::size_t n) {
                              if (ec || self->displaced_) return;
                              self->buffer_.commit(n);
                              self->readRequest();
                            });
  }

  // From its first byte, a request has one fixed deadline to arrive whole:
  // the timer is set once here, and bytes that trickle in do not move it.
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);
    parser_->body_limit(kMaxBodyBytes);
    lowest().expires_after(server_.limits.requestDeadline);
    http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
      if (!self->displaced_) self->onHead(ec);
    });
  }

  void onHead(ErrorCode ec) {
    if (ec) return onRequest(ec);
    const auto& req = parser_->get();
    if (req.version() == 11 && beast::iequals(req[http::field::expect], "100-continue")) {
      const auto judged = judgeHead();
      if (!judged) return answer(static_cast<http::status>(judged.error().status), judged.error().reason, false);
      auto res = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *res, [self = this->shared_from_this(), res](ErrorCode ec, std::size_t) {
        if (!ec && !self->displaced_) self->readBody();
      });
      return;
    }
    readBody();
  }

  // What the head alone tells of a request: whether it would be refused.
  Checked<void> judgeHead() {
    const auto& req = parser_->get();
    const std::string_view path = pathOf(req);
    if (req.method() == http::verb::post) return server_.receiver.checkHead(path, view(req[http::field::content_type]));
    if (req.method() == http::verb::get && path == wire::kText) return {};
    return reject(404, "unknown path");
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
      if (!self->displaced_) self->onRequest(ec);
    });
  }

  static std::string_view pathOf(const http::request<http::string_body>& req) {
    const std::string_view target = view(req.target());
    return target.substr(0, target.find('?'));
  }

  void onRequest(ErrorCode ec) {
    if (ec == http::error::body_limit) return answer(http::status::payload_too_large, "body too large", false);
    if (ec) {
      // Not HTTP: say so. Closed, cut short or out of time: nobody to tell.
      const bool malformed = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                             ec != http::error::end_of_stream && ec != http::error::partial_message &&
                             ec != http::error::short_read;
      if (malformed) answer(http::status::bad_request, "bad request", false);
      return;
    }
    server_.table.busy(*this);
    const http::request<http::string_body>& req = parser_->get();
    const bool keep = req.keep_alive();
    const std::string_view path = pathOf(req);
    if (req.method() == http::verb::post && path == wire::kText) {
      const auto read = server_.receiver.read(view(req[http::field::content_type]), req.body());
      if (!read) return answer(static_cast<http::status>(read.error().status), read.error().reason, keep);
      return send(http::status::ok, "application/json; charset=utf-8", *read, keep);
    }
    if (req.method() == http::verb::post) {
      const auto ok = server_.receiver.post(path, view(req[http::field::content_type]), req.body());
      if (!ok) return answer(static_cast<http::status>(ok.error().status), ok.error().reason, keep);
      return send(http::status::no_content, "", "", keep);
    }
    if (req.method() == http::verb::get && path == wire::kText) {
      if (!fromLoopback()) return answer(http::status::forbidden, kUnsignedReadRefusal, keep);
      return send(http::status::ok, "application/json; charset=utf-8", server_.receiver.textAnswer(), keep);
    }
    answer(http::status::not_found, "unknown path", keep);
  }

  // The unsigned read shows the text to anyone who asks, so only to this
  // computer's own programs.
  bool fromLoopback() {
    ErrorCode ec;
    const asio::ip::address a = lowest().socket().remote_endpoint(ec).address();
    if (ec) return false;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
      return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
  }

  // A refusal: its one-line reason and a line feed.
  void answer(http::status status, const std::string& reason, bool keep) {
    send(status, "text/plain; charset=utf-8", reason + "\n", keep);
  }

  void send(http::status status, std::string_view contentType, std::string body, bool keep) {
    // A receiver that can no longer keep nonces answers this one request
    // and stops.
    const bool failed = server_.receiver.failure().has_value();
    keep = keep && !failed;
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    if (!contentType.empty())
      res->set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    res->body() = std::move(body);
    res->keep_alive(keep);
    res->prepare_payload();
    // A client that does not read its answer is cut off like a slow sender.
    lowest().expires_after(server_.limits.requestDeadline);
    response_ = std::move(res);
    serializer_.emplace(*response_);
    writeSome(keep, failed);
  }

  // The answer goes out a piece at a time, so that a client that stops
  // reading it is seen: after writeStall without progress its connection
  // may give way, as one waiting for a request may. Nothing more is read
  // from it meanwhile, so requests it pipelined cost nothing until then.
  void writeSome(bool keep, bool failed) {
    const unsigned write = ++writes_;
    stall_.expires_after(server_.limits.writeStall);
    stall_.async_wait([self = this->shared_from_this(), write](ErrorCode ec) {
      if (!ec && !self->displaced_ && write == self->writes_) self->server_.table.waiting(*self);
    });
    http::async_write_some(stream_, *serializer_,
                           [self = this->shared_from_this(), keep, failed](ErrorCode ec, std::size_t n) {
                             ++self->writes_;  // this write's stall, if it comes still, is stale
                             self->stall_.cancel();
                             if (ec || self->displaced_) {
                               if (failed) self->server_.io.stop();
                               return;
                             }
                             if (n > 0) self->server_.table.busy(*self);
                             if (!self->serializer_->is_done()) return self->writeSome(keep, failed);
                             self->serializer_.reset();
                             self->response_.reset();
                             if (failed) return self->server_.io.stop();
                             if (!keep) return self->closeAfterAnswer();
                             self->awaitRequest();
                           });
  }

  // Closing with unread bytes (the rest of a refused body) would reset the
  // connection, and the client, still sending, would never read its answer.
  // So the sending side is closed and what the client still sends is read
  // and dropped until it closes too, within the same fixed deadline. Over
  // TLS the answer's "Connection: close" tells the client to close, and a
  // half-closed socket would cut the records still to be read.
  void closeAfterAnswer() {
    server_.table.waiting(*this);
    if constexpr (!kTls) {
      ErrorCode ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    lowest().expires_after(server_.limits.requestDeadline);
    drain();
  }
  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kBufferBytes),
                            [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                              if (!ec && !self->displaced_) self->drain();
                            });
  }

  State& server_;
  Stream stream_;
  asio::steady_timer stall_{beast::get_lowest_layer(stream_).get_executor()};
  unsigned writes_ = 0;  // writes begun and ended, so that a stall timer that fired late is known
  std::shared_ptr<http::response<http::string_body>> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  beast::flat_buffer buffer_{kBufferBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  bool displaced_ = false;  // closed to make room: its handlers do nothing more
};

void PhoneServer::State::accept() {
  acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, typically: try again shortly instead of spinning.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](ErrorCode waited) {
        if (!waited) accept();
      });
      return;
    }
    accept();
    ErrorCode peerError;
    const std::string peer = clientKey(socket.remote_endpoint(peerError).address().to_string());
    // Refused, the connection is closed at once: it holds nothing.
    if (peerError || !table.makeRoom(peer)) return;
    if (tls) {
      const auto session = std::make_shared<Session<TlsStream>>(*this, std::move(socket), *tls);
      table.enter(*session, peer);
      session->start();
    } else {
      const auto session = std::make_shared<Session<PlainStream>>(*this, std::move(socket));
      table.enter(*session, peer);
      session->start();
    }
  });
}

PhoneServer::PhoneServer(Receiver& receiver, ServerLimits limits) : state_(std::make_unique<State>(receiver, limits)) {}

PhoneServer::~PhoneServer() { stop(); }

Result<int> PhoneServer::bind(const std::string& host, int port) {
  const auto failed = [&](const ErrorCode& ec) {
    return fail("无法在 " + host + " 的端口 " + std::to_string(port) + " 上监听: " + ec.message());
  };
  ErrorCode ec;
  tcp::resolver resolver(state_->io);
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec) return failed(ec);
  if (found.empty()) return failed(asio::error::host_not_found);
  const tcp::endpoint endpoint = found.begin()->endpoint();
  tcp::acceptor& acceptor = state_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return failed(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed(ec);
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return failed(ec);
  return bound.port();
}

Status PhoneServer::useTls(const TlsIdentity& identity) {
  ssl::context context(ssl::context::tls_server);
  // TLS 1.2 and newer, as the desktop asks.
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  ErrorCode ec;
  context.use_certificate_chain(asio::buffer(identity.certificatePem), ec);
  if (ec) return fail("TLS 证书无法使用: " + ec.message());
  context.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem, ec);
  if (ec) return fail("TLS 私钥无法使用: " + ec.message());
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    return fail("TLS 私钥与证书不匹配");
  }
  state_->tls.emplace(std::move(context));
  return {};
}

Status PhoneServer::serve() {
  if (!state_->acceptor.is_open()) return fail("服务器还没有绑定地址");
  try {
    state_->accept();
    state_->io.run();
  } catch (const std::exception& e) {
    return fail(std::string("服务器因错误停止: ") + e.what());
  }
  if (auto failure = state_->receiver.failure()) return fail(std::move(*failure));
  return {};
}

void PhoneServer::stop() { state_->io.stop(); }

}  // namespace qwibit::phone
