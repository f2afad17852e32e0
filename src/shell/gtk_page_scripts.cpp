/*
 * A script goes straight to the view while loaded_ is set and otherwise into waiting_, which the
 * load-changed handler empties when a load finishes.
 */
#include "shell/gtk_page_scripts.h"

#include <new>

namespace qwibit {

PageScripts::~PageScripts() {
  // A view that goes first nulls view_; one still there must lose the handler, or its next load
  // event would reach a freed object.
  if (!view_) return;
  g_signal_handler_disconnect(view_, loadHandler_);
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void PageScripts::attach(WebKitWebView* view) {
  view_ = view;
  loaded_ = false;
  waiting_.clear();
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  loadHandler_ = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
}

void PageScripts::evaluate(const std::string& script) {
  // With no callback passed, a script's result or error goes unseen.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageScripts::run(std::string script) {
  if (!view_) return;
  if (loaded_) return evaluate(script);
  try {
    waiting_.push_back(std::move(script));
  } catch (const std::bad_alloc&) {
    // Dropped, as a script for no page is.
  }
}

void PageScripts::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<PageScripts*>(data);
  // After pageGone clears loaded_, the next finished load passes here again.
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
  self->loaded_ = true;
  for (const std::string& script : self->waiting_) self->evaluate(script);
  self->waiting_.clear();
}

}  // namespace qwibit
