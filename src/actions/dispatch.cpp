#include "actions/dispatch.h"

#include "actions/message_reader.h"
#include "config/last_ip.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

Status postReturn(DeviceLink& link, std::string_view address, std::string_view text) {
  return link.postSigned(address, "POST", "/key/return", FieldMap{{"text", std::string(text)}});
}

struct Route {
  std::string_view name;
  Status (*run)(DeviceLink& link, Mirror& mirror, const std::string& address, const std::string& text);
};

constexpr Route kRoutes[] = {
    {"insert", [](DeviceLink& l, Mirror&, const std::string& a, const std::string& t) { return postInsert(l, a, t); }},
    {"return", [](DeviceLink& l, Mirror&, const std::string& a, const std::string& t) { return postReturn(l, a, t); }},
    {"realtime",
     [](DeviceLink& l, Mirror& m, const std::string& a, const std::string& t) { return postRealtime(l, m, a, t); }},
    {"realtimeDelete",
     [](DeviceLink& l, Mirror& m, const std::string& a, const std::string&) { return postRealtimeDelete(l, m, a); }},
    {"delete", [](DeviceLink& l, Mirror& m, const std::string& a,
                  const std::string& t) { return postDeleteSync(l, m, a, 1, t); }},
    {"clear",
     [](DeviceLink& l, Mirror& m, const std::string& a, const std::string& t) { return postClear(l, m, a, t); }},
    {"saveIP", [](DeviceLink&, Mirror&, const std::string& a, const std::string&) { return saveIP(a); }},
};

}  // namespace

Result<uiAction> readMessage(std::string_view message) {
  Result<uiAction> read = readUIAction(message);
  if (read) read->IP = std::string(trimSpace(read->IP));
  return read;
}

Status dispatchAction(DeviceLink& link, Mirror& mirror, const uiAction& action) {
  for (const Route& route : kRoutes) {
    if (action.Action == route.name) return route.run(link, mirror, action.IP, action.Text);
  }
  return fail("unknown action: " + action.Action);
}

Status handleUIAction(DeviceLink& link, Mirror& mirror, std::string_view message) {
  Result<uiAction> action = readMessage(message);
  if (!action) return fail(std::move(action.error()));
  return dispatchAction(link, mirror, *action);
}

Status postInsert(DeviceLink& link, std::string_view address, std::string_view text) {
  if (text.empty()) return {};
  return link.postSigned(address, "POST", "/insert", FieldMap{{"text", std::string(text)}});
}

}  // namespace qwibit
