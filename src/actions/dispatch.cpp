/*
 * Turns an action's name into the operation that carries it out: dispatchAction walks a constant
 * table and calls the first row whose name matches, handing that row's Status straight back.
 */
#include "actions/dispatch.h"

#include "actions/ui_action.h"
#include "device/wire_paths.h"

namespace qwibit {
namespace {

struct Route {
  std::string_view name;
  Status (*run)(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, const std::string& text);
};

// Captureless lambdas convert to plain function pointers, which keeps the table constexpr and lets
// each row drop arguments its operation does not take: "insert" leaves out the mirror,
// "realtimeDelete" the text.
constexpr Route kRoutes[] = {
    {"insert", [](PhoneLink& l, Mirror&, const PhoneAddress& p, const std::string& t) { return postInsert(l, p, t); }},
    {kReturnAction, [](PhoneLink& l, Mirror& m, const PhoneAddress& p,
                       const std::string& t) { return statusOf(postReturn(l, m, p, t)); }},
    {kRealtimeAction,
     [](PhoneLink& l, Mirror& m, const PhoneAddress& p, const std::string& t) { return postRealtime(l, m, p, t); }},
    {"realtimeDelete",
     [](PhoneLink& l, Mirror& m, const PhoneAddress& p, const std::string&) { return postRealtimeDelete(l, m, p); }},
    {"delete", [](PhoneLink& l, Mirror& m, const PhoneAddress& p,
                  const std::string& t) { return postDeleteSync(l, m, p, 1, t); }},
    {"clear",
     [](PhoneLink& l, Mirror& m, const PhoneAddress& p, const std::string& t) { return postClear(l, m, p, t); }},
};

}  // namespace

Status dispatchAction(PhoneLink& link, Mirror& mirror, const PhoneAction& action) {
  for (const Route& route : kRoutes) {
    if (action.name == route.name) return route.run(link, mirror, action.phone, action.text);
  }
  // Reached only when no row matched, so no operation has run; "Insert" ends here, since case
  // counts.
  return fail("unknown action: " + action.name);
}

Status postInsert(PhoneLink& link, const PhoneAddress& phone, std::string_view text) {
  // The default Status means success, so an empty insert raises no error report.
  if (text.empty()) return {};
  return statusOf(link.postSigned(phone, wire::kInsert, FieldMap{{"text", std::string(text)}}));
}

}  // namespace qwibit
