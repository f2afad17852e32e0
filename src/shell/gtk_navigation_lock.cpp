#include "shell/gtk_navigation_lock.h"

#include <string>

namespace qwibit {
namespace {

using shell::kPageUri;

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer guardData) noexcept {
  const auto* guard = static_cast<const PageGuard*>(guardData);
  // The engine does not say which document posted; the view shows only the
  // app's page, so a message arriving while it shows anything else is not
  // the page's.
  if (!guard->view || g_strcmp0(webkit_web_view_get_uri(guard->view), kPageUri) != 0) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  // A value without a JSON form (undefined) is dropped.
  if (!json) return;
  std::string text(json);
  g_free(json);
  guard->sink(std::move(text));
}

// Lets through the page's own load and nothing after it, so no other
// document ever gets the channel.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer guardData) noexcept {
  auto* guard = static_cast<PageGuard*>(guardData);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // follows an allowed navigation
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !guard->pageLoadAllowed) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (g_strcmp0(uri, kPageUri) == 0) {
      guard->pageLoadAllowed = true;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new window that got past the policy anyway is never made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

}  // namespace

void openChannel(WebKitUserContentManager* contentManager, PageGuard* guard) {
  const std::string signal = std::string("script-message-received::") + shell::kChannel;
  g_signal_connect_data(contentManager, signal.c_str(), G_CALLBACK(onScriptMessage), guard, freePageGuard,
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(contentManager, shell::kChannel);
}

void lockNavigation(WebKitWebView* view, PageGuard* guard) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), guard);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
}

}  // namespace qwibit
