// Scripts the core runs in one window's page: those that come before the
// page has loaded (or while a page that replaces a crashed one loads) wait
// for it, and then all run in call order.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace qwibit {

class PageScripts {
 public:
  PageScripts() = default;
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;
  ~PageScripts();

  // Follows `view`'s loads from now on, until it or this is gone; scripts
  // for a view that is gone are dropped. Main thread.
  void attach(WebKitWebView* view);

  // Runs `script` in the page now, or once it has loaded. Main thread.
  void run(std::string script);

  // The web process ended: scripts wait for the page loaded next. Main thread.
  void pageGone() { loaded_ = false; }

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  void evaluate(const std::string& script);

  WebKitWebView* view_ = nullptr;  // weak
  gulong loadHandler_ = 0;
  // Run earlier, a script would reach the empty document that the load
  // replaces.
  bool loaded_ = false;
  std::vector<std::string> waiting_;
};

}  // namespace qwibit
