/*
 * Carries a UI message from the shell to the operation it names. handleDarwinMessage copies the
 * text into a detached thread, runTask calls handleUIAction there, and the route table picks the
 * operation by name. A failed Status or an exception ends in showError. As the threads run
 * independently, two messages may finish in either order.
 */
#include "protocol/dispatch.h"

#include <exception>
#include <string>
#include <thread>

#include "config/last_ip.h"
#include "protocol/message_reader.h"
#include "protocol/post_signed.h"
#include "protocol/realtime.h"
#include "shell/bridge.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

Status postReturn(std::string_view address, std::string_view text) {
  return postSigned(address, "POST", "/key/return", FieldMap{{"text", std::string(text)}});
}

struct Route {
  std::string_view name;
  Status (*run)(const std::string& address, const std::string& text);
};

// Captureless lambdas convert to plain function pointers and give operations with different
// parameters one signature; those that need no text ignore it.
constexpr Route kRoutes[] = {
    {"insert", [](const std::string& a, const std::string& t) { return postInsert(a, t); }},
    {"return", [](const std::string& a, const std::string& t) { return postReturn(a, t); }},
    {"realtime", [](const std::string& a, const std::string& t) { return postRealtime(a, t); }},
    {"realtimeDelete", [](const std::string& a, const std::string&) { return postRealtimeDelete(a); }},
    {"delete", [](const std::string& a, const std::string& t) { return postDeleteSync(a, 1, t); }},
    {"clear", [](const std::string& a, const std::string& t) { return postClear(a, t); }},
    {"saveIP", [](const std::string& a, const std::string&) { return saveIP(a); }},
};

// A thread's entry: nothing may escape it.
void runTask(std::string message) noexcept {
  // An exception leaving a noexcept function would end the whole process through std::terminate.
  try {
    if (Status s = handleUIAction(message); !s) showError(s.error());
  } catch (const std::exception& e) {
    showError(Error(e.what()));
  } catch (...) {
    showError(Error("处理操作时发生未知错误"));
  }
}

}  // namespace

Status handleUIAction(std::string_view message) {
  Result<uiAction> read = readUIAction(message);
  if (!read) return fail(std::move(read.error()));
  uiAction& action = *read;
  action.IP = std::string(trimSpace(action.IP));
  for (const Route& route : kRoutes) {
    if (action.Action == route.name) return route.run(action.IP, action.Text);
  }
  return fail("unknown action: " + action.Action);
}

Status postInsert(std::string_view address, std::string_view text) {
  // Succeeds without needing an address or a key.
  if (text.empty()) return {};
  return postSigned(address, "POST", "/insert", FieldMap{{"text", std::string(text)}});
}

}  // namespace qwibit

extern "C" void handleDarwinMessage(const char* message) {
  // A new thread per message: a message never waits for another one's
  // request, and the caller never waits for this one.
  try {
    // The string is built before the thread starts, so the thread doesn't depend on the caller's
    // buffer. The std::thread constructor throws when no thread can be started.
    std::thread(qwibit::runTask, std::string(message ? message : "")).detach();
  } catch (const std::exception& e) {
    qwibit::showError(qwibit::Error(e.what()));
  } catch (...) {
    qwibit::showError(qwibit::Error("无法启动处理任务"));
  }
}
