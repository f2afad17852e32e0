#include "shell/gtk_close.h"

#include <chrono>

#include "shell/gobject_ptr.h"
#include "shell/gtk_shell.h"

namespace qwibit {
namespace {

// One close in progress: the page's flushes and the time limit race to end
// it. Each holds a reference; whichever comes first calls the hook.
struct Closing {
  shell::CloseHook closed;
  std::chrono::steady_clock::time_point deadline;
  GObjectPtr<WebKitWebView> view;
  double lastCount = -1;  // the page's answer to the previous flush
  int refs = 2;
  bool done = false;
};

void finishClose(Closing* c) {
  if (!c->done) {
    c->done = true;
    c->closed(c->deadline);
  }
  if (--c->refs == 0) delete c;
}

void onFlushed(GObject* view, GAsyncResult* result, gpointer data) noexcept;

void flushPage(Closing* c) {
  webkit_web_view_evaluate_javascript(c->view.get(), shell::kFlushScript, -1, nullptr, nullptr, nullptr, onFlushed, c);
}

gboolean onSettled(gpointer data) noexcept {
  flushPage(static_cast<Closing*>(data));
  return G_SOURCE_REMOVE;
}

// Messages the flush posted arrive before its result: both come over the
// web process's one connection, in order. Key events typed just before the
// close may still be on their way to the page (WebKit hands them over one at
// a time), so the page is asked again until its count of input events holds.
void onFlushed(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* c = static_cast<Closing*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  const bool counted = value && jsc_value_is_number(value);
  const double count = counted ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (!c->done && counted && count != c->lastCount) {
    c->lastCount = count;
    g_timeout_add(static_cast<guint>(shell::kCloseSettle.count()), onSettled, c);
    return;
  }
  finishClose(c);
}

gboolean onCloseLimit(gpointer data) noexcept {
  finishClose(static_cast<Closing*>(data));
  return G_SOURCE_REMOVE;
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer guardData) noexcept {
  requestClose(static_cast<PageGuard*>(guardData));
  return TRUE;
}

}  // namespace

// The window goes at once; the page's waiting work is posted and handed to
// the hook, which may let it reach the phone before the process ends.
void startClose(PageGuard* guard) {
  if (guard->closing) return;
  guard->closing = true;
  stopAlerts();
  if (guard->window) gtk_widget_hide(GTK_WIDGET(guard->window));
  auto* closing = new Closing{guard->closed, std::chrono::steady_clock::now() + shell::kCloseLimit, {}};
  g_timeout_add(static_cast<guint>(shell::kCloseLimit.count()), onCloseLimit, closing);
  // A page whose web process has ended has nothing left to post.
  if (guard->view && !guard->pageGone) {
    closing->view.reset(WEBKIT_WEB_VIEW(g_object_ref(guard->view)));
    flushPage(closing);
  } else {
    finishClose(closing);
  }
}

void requestClose(PageGuard* guard) {
  if (!guard->closeRequested) return startClose(guard);
  if (guard->closeAsked || guard->closing) return;
  guard->closeAsked = true;
  // Hidden at once; an alert on screen goes too, so that a nested loop it
  // runs returns to the one that ends the app.
  stopAlerts();
  if (guard->window) gtk_widget_hide(GTK_WIDGET(guard->window));
  guard->closeRequested();
}

void closeOnDelete(GtkWindow* window, PageGuard* guard) {
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), guard);
}

}  // namespace qwibit
