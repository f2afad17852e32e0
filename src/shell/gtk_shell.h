// The GTK shell's window, apart from its event loop so that tests can build
// one against a page of their own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/gobject_ptr.h"
#include "shell/shell.h"

namespace qwibit {

struct PageGuard;

struct ShellWindow {
  GObjectPtr<WebKitUserContentManager> contentManager;
  GtkWindow* window = nullptr;       // owned by GTK's list of toplevels
  WebKitWebView* webView = nullptr;  // owned by the window
  PageGuard* guard = nullptr;        // owned by the content manager
};

// Builds the window (content area 1280 × 760, centred, empty title) with a web
// view whose channel "qwibit" feeds `sink` on the main thread, starts loading
// `page` without a base URL and presents the window. The view shows only that
// page: every other navigation and new window is refused, and messages that
// arrive while it shows anything else are dropped. Its engine settings are
// lighter than the defaults and draw the same pixels. Closing the window
// begins the close (beginClose), or, with `closeRequested`, hides the window,
// stops alerts (stopAlerts) and calls that instead, which may begin the
// close later. When the web process ends, the page that `renderAgain` makes
// (`page` again when none is given) is let in and loaded, within
// ReloadBudget; past it, the alert kCrashLoopMessage and, once it is
// dismissed, the window closes as by its close button. Main thread, after
// gtk_init().
ShellWindow makeShellWindow(const std::string& page, shell::MessageSink sink, shell::CloseHook closed,
                            std::function<void()> closeRequested = {}, shell::PageRenderer renderAgain = {});

// Runs `script` in the window's page, at once or, before the page has loaded
// (or while one that replaces a crashed page loads), once it has; in call
// order. What shell::runPageScript does for the running app's window. Main
// thread.
void runScript(ShellWindow& shell, std::string script);

// The close: hides the window, stops alerts, runs the page's flush script and
// calls the window's `closed` once, when the flush has answered or
// kCloseLimit has passed; the window itself is left to the caller. Once per
// window; later calls do nothing. Main thread.
void beginClose(ShellWindow& shell);

// The pairing window for `view`, transient for `parent` (which may be null)
// and modal, with one button "确定" (GTK_RESPONSE_OK) that has the focus.
// The caller runs and destroys it. Main thread.
GtkWidget* newPairingDialog(GtkWindow* parent, const shell::PairingView& view);

// The window that alerts are transient for, which they show over again after
// stopAlerts(); main thread.
void setAlertParent(GtkWindow* window);

// From now on alerts are written to stderr (alertLine), those still waiting
// too, and the one on screen is hidden. Main thread.
void stopAlerts();

// Runs `run` on the main thread in its turn with the alerts, one at a time,
// handing it the alerts' parent; once the window has closed (stopAlerts),
// `dropped` is called instead, on the caller's thread or the main one. Any
// thread.
void showModal(std::function<void(GtkWindow* parent)> run, std::function<void()> dropped) noexcept;

// Presents `dialog`, runs it until it answers (a button, Escape, its close,
// or stopAlerts hiding it), destroys it and returns the answer. Main thread,
// from a showModal run.
gint runModalDialog(GtkWidget* dialog);

// shell::showAlert, and then, on the main thread once the alert is
// dismissed, `then`. Neither happens after stopAlerts(). Any thread.
void showAlertThen(const char* title, const char* message, std::function<void()> then) noexcept;

}  // namespace qwibit
