#include "phone_server.h"

#include "connection_pool.h"

namespace qwibit::phone {

namespace {

void answer(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

}  // namespace

PhoneServer::PhoneServer(Receiver& receiver, std::chrono::seconds keepAlive) : receiver_(receiver) {
  http_.set_payload_max_length(kMaxBodyBytes);
  http_.set_keep_alive_timeout(keepAlive.count());
  // httplib calls this once its accept loop is about to run, which is the
  // first moment that its stop() takes effect.
  http_.new_task_queue = [this] {
    onStarted();
    return new ConnectionPool(kMaxConnections);
  };

  http_.Get("/text", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        nlohmann::json{{"text", receiver_.text()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        "application/json; charset=utf-8");
  });
  http_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (const auto ok = receiver_.post(req.path, req.get_header_value("Content-Type"), req.body); !ok) {
      return answer(res, ok.error().status, ok.error().reason);
    }
    res.status = 204;
  });
  // Gives every error without a body of its own (unknown route, body too
  // large, unreadable request) a one-line reason.
  http_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    answer(res, res.status, res.status == 404 ? "unknown path" : res.status == 413 ? "body too large" : "bad request");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

PhoneServer::~PhoneServer() { stop(); }

Result<int> PhoneServer::bind(const std::string& host, int port) {
  const int bound = port == 0 ? http_.bind_to_any_port(host) : (http_.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return fail("cannot listen on " + host + " port " + std::to_string(port));
  return bound;
}

Status PhoneServer::serve() {
  if (!http_.listen_after_bind()) return fail("the server stopped on an error");
  return {};
}

void PhoneServer::onStarted() {
  std::lock_guard lock(mu_);
  started_ = true;
  if (stopRequested_) http_.stop();
}

void PhoneServer::stop() {
  std::lock_guard lock(mu_);
  stopRequested_ = true;
  if (started_) http_.stop();
}

}  // namespace qwibit::phone
