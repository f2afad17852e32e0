// What a platform shell provides. The build compiles one: the gtk_*.cpp files
// on Linux, darwin_shell.mm on Apple. Plain C++ (no C++23
// library headers), so that the Objective-C++ shell can include it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qwibit::shell {

// What both shells show and register.
inline constexpr int kContentWidth = 1280;  // the window's content area
inline constexpr int kContentHeight = 760;
inline constexpr char kChannel[] = "qwibit";  // the script-message channel
inline constexpr char kAlertButton[] = "确定";
inline constexpr char kAppName[] = "Qwibit键盘";     // the name the desktop shows for the app
inline constexpr char kErrorTitle[] = "Qwibit键盘";  // the title of every failure's alert
inline constexpr char kAppId[] = "com.qwibit.keyboard";
// Where a page loaded from a string without a base URL lives; the one
// document the view may show.
inline constexpr char kPageUri[] = "about:blank";

// How long closing may take: the page's waiting work is posted and delivered
// within this time after the close, or abandoned.
inline constexpr std::chrono::milliseconds kCloseLimit{2000};
// What the shell asks the page to do when the window closes: post its
// waiting work (an address save, a realtime edit waiting for its pause). It
// answers with the number of input events the page has seen; key events
// typed just before the close may still be on their way, so the shell asks
// again kCloseSettle after each answer until two answers agree.
inline constexpr char kFlushScript[] = "flushPendingWork()";
inline constexpr std::chrono::milliseconds kCloseSettle{100};

// Receives each message the page posts, as compact JSON, on the main thread,
// in the order posted. It must return at once.
using MessageSink = std::function<void(std::string json)>;

// Called once, on the main thread, when the app ends (its window closed, a
// quit, the desktop session's end) and the page has posted its waiting work
// through the sink (or failed to within the limit). It may block until
// `deadline`, the close's time plus kCloseLimit, to let that work reach the
// phone; once it returns, the process ends.
using CloseHook = std::function<void(std::chrono::steady_clock::time_point deadline)>;

// Takes a page rendered afresh. Any thread.
using PageReady = std::function<void(std::string page)>;

// Asked on the main thread when the page's web process has ended (a crash,
// the kernel's OOM killer): renders the page afresh, with the address saved
// now and what the page showed as far as the core knows, and hands it to
// `ready` once the work that the old page asked for is done.
using PageRenderer = std::function<void(PageReady ready)>;

// What the alert says when the page's web process has ended more often than
// ReloadBudget allows; the app then ends as if its window had closed.
inline constexpr char kCrashLoopMessage[] = "页面反复崩溃，已停止重新加载";

// What the application asks of the core; each on the main thread.
struct AppHooks {
  // Once, in the instance that runs, before its window: makes what lives for
  // the whole run and returns the page to show.
  std::function<std::string()> startup;
  MessageSink sink;
  CloseHook closed;
  // The arguments of a start (without the program name), once the window is
  // up: the first start's, and then those of every later start on the same
  // desktop, which hands them over and ends. Returns what that start writes
  // on its stderr (empty for nothing).
  std::function<std::string(const std::vector<std::string>& args)> commandLine;
  // The desktop's action "pair" (app.pair): the pairing window.
  std::function<void()> pair;
  // The page to load after the web process has ended.
  PageRenderer renderAgain;
};

// Runs the application "com.qwibit.keyboard" with the process's arguments
// and returns its exit status. One instance runs per desktop session: a
// later start hands its arguments to it (hooks.commandLine there), which
// raises its window, and ends with that start's status. The instance makes
// its one window (content area 1280 × 760, centred, no title) and web view
// with the channel "qwibit" feeding `hooks.sink`, loads the page without a
// base URL, refuses every other navigation and new window, and runs the
// event loop. Closing the window (or quitting, or the session's end) hides
// it, has the page post its waiting work, stops showing alerts, calls
// `hooks.closed` and ends the process with status 0; failures reported from
// then on are one line each on stderr. When the web process ends, the page
// that `hooks.renderAgain` makes is let in and loaded in its place, up to
// ReloadBudget's limit; past it, one alert kCrashLoopMessage and then the
// close. Where no session bus can be reached, each start runs on its own.
// Main thread only.
int runApp(int argc, char** argv, AppHooks hooks);

// Calls `f` once, on the main thread, `delay` from now. Any thread.
void runLater(std::chrono::milliseconds delay, std::function<void()> f) noexcept;

// Runs `script` in the page, on the main thread: how the core answers the
// page (see ui/page_calls.h). Any thread; returns at once and keeps a copy of
// its own. Scripts that come before the page has loaded wait for it and then
// run in call order; dropped while there is no window. Its result is not read.
void runPageScript(const std::string& script) noexcept;

// What the pairing window shows, all of it made by the core: a picture and
// texts that the shell lays out and shows as they are.
struct PairingView {
  std::string title;        // the window's title, and its heading
  std::string instruction;  // one line under the heading
  // Grey pixels, one byte each (0 black, 255 white), row by row from the top
  // left; each drawn as a square of pointsPerPixel points with no smoothing.
  int imageWidth = 0;
  int imageHeight = 0;
  std::vector<unsigned char> imagePixels;
  int pointsPerPixel = 1;
  // Below the picture: a label and a value on each line; the value can be
  // selected and copied.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Shows the pairing window over the app's window, modal, with one button
// "确定", on the main thread. Any thread; returns before it is shown and
// keeps nothing of `view` but its own copy. It takes its turn with the
// alerts: one at a time, in call order. Once the window has closed it is not
// shown.
void showPairing(const PairingView& view) noexcept;

// The question put before the first text leaves for a phone key never seen
// before, and its buttons; 取消 is the default.
inline constexpr char kTrustQuestion[] = "信任这台手机吗？";
inline constexpr char kTrustButton[] = "信任";
inline constexpr char kCancelButton[] = "取消";

// Asks kTrustQuestion over the app's window, modal, with `detail` (the
// phone, its fingerprint, a name clash: the core's text, shown as it is and
// selectable) under it and the buttons 信任 and 取消, 取消 having the focus;
// Escape and closing the dialog answer 取消. `answer` is called once: with
// true for 信任, on the main thread; with false for anything else, also when
// the window closes before or while it is asked (then on any thread). Any
// thread; returns at once. It takes its turn with the alerts.
void askTrust(const std::string& detail, std::function<void(bool trusted)> answer) noexcept;

// Shows a modal alert with one button "确定" on the main thread. Any thread;
// returns before the alert is shown and keeps no pointer to its arguments.
// The texts are shown by the rules of alertTitle() and alertMessage() (a
// null title shows "提示", invalid bytes show as U+FFFD). Alerts appear one at
// a time, in call order, each after the previous one is dismissed. Once the
// window has closed, this alert and those still waiting are written to
// stderr instead, one line each (alertLine).
void showAlert(const char* title, const char* message) noexcept;

}  // namespace qwibit::shell
