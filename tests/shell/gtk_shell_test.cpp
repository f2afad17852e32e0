// The GTK shell in a real window: needs an X display (ctest runs it on a
// private Xvfb).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk_test_support.h"
#include "shell/gtk_shell.h"
#include "shell/reload_budget.h"
#include "shell/shell.h"
#include "text/utf8.h"
#include "ui/page.h"

namespace qwibit {
namespace {

std::vector<std::string> received;

void recordMessage(std::string json) { received.push_back(std::move(json)); }

void ignoreClose(std::chrono::steady_clock::time_point) {}

using test::spinUntil;
using test::visibleAlerts;

class GtkShell : public test::GtkDisplayTest {};

// Posted from the script's first statement on, while the page is parsed.
constexpr const char* kPostingPage = R"html(<!doctype html><meta charset="utf-8"><script>
const q = window.webkit.messageHandlers.qwibit;
q.postMessage({action: "insert", ip: "192.168.1.10", text: "ab"});
q.postMessage({action: "insert", ip: " 10.0.0.2\n", text: "a/b \"q\" \\ \n\t 世界 😀 \u2028"});
q.postMessage(undefined);
q.postMessage({action: "realtime", ip: "", text: "\ud800"});
q.postMessage({action: "saveIP", ip: "x", text: ""});
q.postMessage("not an object");
</script>)html";

TEST_F(GtkShell, ChannelHandsOverEachPostAsCompactJsonInOrder) {
  received.clear();
  ShellWindow shell = makeShellWindow(kPostingPage, recordMessage, ignoreClose);
  // The web view clones each posted object, which does not keep the order of
  // its members; the dispatcher reads them in any order. undefined has no JSON
  // form and is dropped.
  const struct {
    const char* json;  // the object, members in any order
    const char* comment;
  } expected[] = {
      {R"({"action":"insert","ip":"192.168.1.10","text":"ab"})", "plain"},
      {R"({"action":"insert","ip":" 10.0.0.2\n","text":"a/b \"q\" \\ \n\t 世界 😀 )"
       "\u2028"
       R"("})",
       "solidus, quotes, backslash, line break, tab, non-ASCII, U+2028"},
      {nullptr, "unpaired surrogate, checked below"},
      {R"({"action":"saveIP","ip":"x","text":""})", "empty text"},
      {R"("not an object")", "passed on; the dispatcher rejects it"},
  };
  ASSERT_TRUE(spinUntil([&] { return received.size() >= std::size(expected); }))
      << "received " << received.size() << " messages";
  // Anything still in flight would arrive now.
  spinUntil([] { return false; }, std::chrono::seconds(1));
  ASSERT_EQ(received.size(), std::size(expected));
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(expected[i].comment);
    const std::string& got = received[i];
    if (!expected[i].json) {
      // Escaped rather than written as raw bytes, so the text stays UTF-8.
      EXPECT_NE(got.find(R"("text":"\ud800")"), std::string::npos) << got;
      EXPECT_TRUE(isValidUtf8(got)) << got;
      continue;
    }
    const auto parsed = nlohmann::ordered_json::parse(got);
    EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::parse(expected[i].json)) << got;
    EXPECT_EQ(parsed.dump(), got) << "not compact";
  }
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

TEST_F(GtkShell, PageScriptsFromBeforeTheLoadWaitForThePageAndKeepTheirOrder) {
  received.clear();
  constexpr const char* kAnsweringPage = R"html(<!doctype html><script>
function answer(n) {
  window.webkit.messageHandlers.qwibit.postMessage({action: "answer", ip: "", text: String(n)});
}
</script>)html";
  ShellWindow shell = makeShellWindow(kAnsweringPage, recordMessage, ignoreClose);
  // At once: the web process has not even started.
  runScript(shell, "answer(1)");
  runScript(shell, "answer(2)");
  ASSERT_TRUE(spinUntil([] { return received.size() >= 2; })) << "received " << received.size();
  runScript(shell, "answer(3)");
  ASSERT_TRUE(spinUntil([] { return received.size() >= 3; }));
  std::vector<std::string> texts;
  for (const std::string& json : received) texts.push_back(nlohmann::json::parse(json)["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3"}));
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

TEST_F(GtkShell, WindowHasEmptyTitleAndPageSizedContent) {
  ShellWindow shell = makeShellWindow("<!doctype html><body style='margin:0'>x", recordMessage, ignoreClose);
  ASSERT_TRUE(spinUntil([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(shell.webView), &a);
    return a.width == 1280 && a.height == 760;
  }));
  EXPECT_STREQ(gtk_window_get_title(shell.window), "");
  EXPECT_TRUE(gtk_window_get_resizable(shell.window));
  EXPECT_STREQ(webkit_web_view_get_uri(shell.webView), "about:blank");
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

// Runs `script` in the page and waits until the page has run it, so that what
// follows sees its effect even when the web process lags. Null when the
// script threw or the page went away.
GObjectPtr<JSCValue> evaluate(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    GObjectPtr<JSCValue> value;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->value.reset(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        a->done = true;
      },
      &answer);
  // The answer lives on this stack: wait for the callback even past the limit.
  if (!spinUntil([&] { return answer.done; })) spinUntil([&] { return answer.done; }, std::chrono::hours(1));
  return std::move(answer.value);
}

void runScript(WebKitWebView* view, const std::string& script) { evaluate(view, script); }

std::size_t toplevelCount() {
  GList* windows = gtk_window_list_toplevels();
  const std::size_t n = g_list_length(windows);
  g_list_free(windows);
  return n;
}

TEST_F(GtkShell, WindowKeepsItsPageAndOnlyItsMessagesReachTheSink) {
  // Another document, which posts on the channel as soon as it runs.
  char dirTemplate[] = "/tmp/qwibit-other-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTemplate));
  const std::string other = std::string("file://") + dirTemplate + "/other.html";
  {
    std::FILE* f = std::fopen((std::string(dirTemplate) + "/other.html").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(R"(<!doctype html><title>other</title><script>
window.webkit.messageHandlers.qwibit.postMessage({action: "insert", ip: "127.0.0.1:9", text: "other"});
</script>)",
               f);
    std::fclose(f);
  }
  const std::string page = R"(<!doctype html><title>app</title>
<a id="link" href=")" + other +
                           R"(">link</a> <a id="blank" href=")" + other + R"(" target="_blank">new</a>
<form id="form" action=")" +
                           other + R"("></form>
<script>
function ping(n) { window.webkit.messageHandlers.qwibit.postMessage({action: "ping", ip: "", text: n}); }
</script>)";

  received.clear();
  ShellWindow shell = makeShellWindow(page.c_str(), recordMessage, ignoreClose);
  ASSERT_TRUE(spinUntil([&] { return g_strcmp0(webkit_web_view_get_title(shell.webView), "app") == 0; }));
  const std::size_t windows = toplevelCount();

  const std::string to = "'" + other + "'";
  const struct {
    const char* what;
    std::function<void()> attempt;
  } attempts[] = {
      {"load_uri", [&] { webkit_web_view_load_uri(shell.webView, other.c_str()); }},
      {"location", [&] { runScript(shell.webView, "location.href = " + to); }},
      {"location to about:blank", [&] { runScript(shell.webView, "location.href = 'about:blank'"); }},
      {"link", [&] { runScript(shell.webView, "document.getElementById('link').click()"); }},
      {"link to a new window", [&] { runScript(shell.webView, "document.getElementById('blank').click()"); }},
      {"form", [&] { runScript(shell.webView, "document.getElementById('form').submit()"); }},
      {"window.open", [&] { runScript(shell.webView, "window.open(" + to + ")"); }},
      {"frame",
       [&] {
         runScript(shell.webView,
                   "let f = document.createElement('iframe'); f.src = " + to + "; document.body.appendChild(f)");
       }},
      {"reload", [&] { webkit_web_view_reload(shell.webView); }},
  };
  int pings = 0;
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    a.attempt();
    // Long enough for a local file to load and post.
    spinUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_STREQ(webkit_web_view_get_uri(shell.webView), "about:blank");
    EXPECT_STREQ(webkit_web_view_get_title(shell.webView), "app");
    EXPECT_EQ(toplevelCount(), windows);
    // The page still posts, and nothing else did.
    const std::string n = std::to_string(++pings);
    runScript(shell.webView, "ping('" + n + "')");
    EXPECT_TRUE(spinUntil([&] { return !received.empty() && received.back().find('"' + n + '"') != std::string::npos; },
                          std::chrono::seconds(5)));
    for (const std::string& m : received) EXPECT_EQ(m.find("other"), std::string::npos) << m;
    received.clear();
  }
  gtk_widget_destroy(GTK_WIDGET(shell.window));
  std::filesystem::remove_all(dirTemplate);
}

// The page's own idea of its width (window.innerWidth), or -1.
int pageWidth(WebKitWebView* view) {
  const GObjectPtr<JSCValue> v = evaluate(view, "window.innerWidth");
  return v ? jsc_value_to_int32(v.get()) : -1;
}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
  return a && b && gdk_pixbuf_get_byte_length(a) == gdk_pixbuf_get_byte_length(b) &&
         std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
}

// The page drawn, read back from the X server once two frames in a row agree
// and differ from `before` (the previous state's shot, when this state changes
// what is drawn): a frame from before the change can't pass as settled.
GObjectPtr<GdkPixbuf> settledPixels(GtkWindow* window, WebKitWebView* view, int width, GdkPixbuf* before) {
  EXPECT_TRUE(spinUntil([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(window), &a);
    return a.width == width;
  })) << "width "
      << width;
  // A loaded machine may draw the old layout for a while after the resize:
  // wait until the page itself has the new width.
  EXPECT_TRUE(spinUntil([&] { return pageWidth(view) == width; })) << "page width " << width;
  GObjectPtr<GdkPixbuf> last;
  int sameInARow = 0;
  for (int i = 0; i < 100; ++i) {
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    GObjectPtr<GdkPixbuf> now(gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window)), 0, 0, width, 760));
    if (!now) continue;
    const bool same = samePixels(now.get(), last.get());
    const bool changed = !samePixels(now.get(), before);
    // Before the page is painted the view is white; the page's background is
    // #f4f7fd.
    const guint8* p = gdk_pixbuf_read_pixels(now.get());
    const bool painted = p[0] == 0xf4 && p[1] == 0xf7 && p[2] == 0xfd;
    sameInARow = same ? sameInARow + 1 : 0;
    if (sameInARow >= 2 && painted && changed) return now;
    last = std::move(now);
  }
  ADD_FAILURE() << "the page did not settle";
  return last;
}

// Pixels that differ by more than anti-aliasing does.
std::size_t differingPixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b)) return std::size_t(w) * h;
  const int n = gdk_pixbuf_get_n_channels(a), stride = gdk_pixbuf_get_rowstride(a);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  std::size_t differ = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int i = y * stride + x * n + c;
        if (std::abs(pa[i] - pb[i]) > 48) {
          ++differ;
          break;
        }
      }
    }
  }
  return differ;
}

TEST_F(GtkShell, LighterEngineSettingsDrawTheSamePage) {
  // A steady caret, so that a focused field looks the same in every frame.
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  const std::string page = pageHTML("");
  const struct {
    const char* name;
    const char* script;  // run before the shot; the states build on each other
    int width;
  } states[] = {
      {"empty", "", 1280},
      {"in-use",
       "document.getElementById('ipAddress').value = '192.168.1.10';"
       "const m = document.getElementById('message');"
       "m.value = 'hello 世界\\n第二行 😀'; m.focus(); m.setSelectionRange(5, 5);",
       1280},
      {"in-use-800", "", 800},
  };
  // The engine's defaults (a view as webkit_web_view_new makes it) against the
  // app's window.
  std::vector<GObjectPtr<GdkPixbuf>> shots[2];
  for (int variant = 0; variant < 2; ++variant) {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> manager;
    ShellWindow shell;
    if (variant == 0) {
      window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_default_size(window, 1280, 760);
      manager.reset(webkit_user_content_manager_new());
      webkit_user_content_manager_register_script_message_handler(manager.get(), "qwibit");
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager.get()));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      webkit_web_view_load_html(view, page.c_str(), nullptr);
      gtk_widget_show_all(GTK_WIDGET(window));
    } else {
      shell = makeShellWindow(page.c_str(), recordMessage, ignoreClose);
      window = shell.window;
      view = shell.webView;
    }
    for (const auto& state : states) {
      if (*state.script) runScript(view, state.script);
      gtk_window_resize(window, state.width, 760);
      GdkPixbuf* before = *state.script && !shots[variant].empty() ? shots[variant].back().get() : nullptr;
      shots[variant].push_back(settledPixels(window, view, state.width, before));
    }
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  for (std::size_t i = 0; i < std::size(states); ++i) {
    SCOPED_TRACE(states[i].name);
    GdkPixbuf* engine = shots[0][i].get();
    GdkPixbuf* app = shots[1][i].get();
    ASSERT_TRUE(engine && app);
    const std::size_t differ = differingPixels(engine, app);
    // Glyph edges may shift a little between the two rasterisers.
    const std::size_t allowed = std::size_t(gdk_pixbuf_get_width(app)) * gdk_pixbuf_get_height(app) / 1000;
    EXPECT_LE(differ, allowed);
    if (differ > allowed || std::getenv("QWIBIT_KEEP_SHOTS")) {
      const std::string base = ::testing::TempDir() + "page-" + states[i].name;
      gdk_pixbuf_save(engine, (base + "-engine-defaults.png").c_str(), "png", nullptr, nullptr);
      gdk_pixbuf_save(app, (base + "-app.png").c_str(), "png", nullptr, nullptr);
      std::printf("%zu pixels differ; shots in %s-*.png\n", differ, base.c_str());
    }
  }
}

// Closing the window: it goes at once, the page posts its waiting work, and
// the hook is called once, after those messages, or at the time limit when
// the page does not answer.
TEST_F(GtkShell, ClosingFlushesThePageThenCallsTheHookOnce) {
  using Clock = std::chrono::steady_clock;
  struct {
    const char* name;
    const char* flush;  // the page's flush function, if any
    std::vector<std::string> posted;
    bool atTheLimit;
  } cases[] = {
      {"a page with waiting work",
       R"(function flushPendingWork() { q.postMessage({action: "saveIP", ip: "1", text: ""});
                                      q.postMessage({action: "realtime", ip: "1", text: "last"}); })",
       {R"({"action":"saveIP","ip":"1","text":""})", R"({"action":"realtime","ip":"1","text":"last"})"},
       false},
      // Input still arriving after the close: the page is asked again until
      // its count of input events holds.
      {"a page whose input settles after the close",
       R"(let flushes = 0;
          function flushPendingWork() { flushes += 1;
                                        q.postMessage({action: "realtime", ip: "1", text: "x" + flushes});
                                        return Math.min(flushes, 2); })",
       {R"({"action":"realtime","ip":"1","text":"x1"})", R"({"action":"realtime","ip":"1","text":"x2"})",
        R"({"action":"realtime","ip":"1","text":"x3"})"},
       false},
      {"a page without a flush", "", {}, false},
      {"a page that never answers", "function flushPendingWork() { for (;;) {} }", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    int calls = 0;
    std::size_t postedBeforeHook = 0;
    Clock::time_point deadline{}, calledAt{};
    const std::string page = std::string("<!doctype html><script>const q = window.webkit.messageHandlers.qwibit;\n") +
                             c.flush + "\nq.postMessage('loaded');</script>";
    ShellWindow shell = makeShellWindow(page, recordMessage, [&](Clock::time_point d) {
      ++calls;
      postedBeforeHook = received.size();
      deadline = d;
      calledAt = Clock::now();
    });
    setAlertParent(shell.window);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    received.clear();

    const Clock::time_point closedAt = Clock::now();
    gtk_window_close(shell.window);
    ASSERT_TRUE(spinUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(shell.window)); }));
    gtk_window_close(shell.window);  // a second close changes nothing
    shell::showAlert("Qwibit键盘", "after the close");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }, std::chrono::seconds(10)));
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(postedBeforeHook, c.posted.size());
    ASSERT_EQ(received.size(), c.posted.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(nlohmann::json::parse(received[i]), nlohmann::json::parse(c.posted[i])) << received[i];
    }
    EXPECT_TRUE(visibleAlerts().empty()) << "an alert after the close";
    EXPECT_GE(deadline - closedAt, shell::kCloseLimit);
    EXPECT_LT(deadline - closedAt, shell::kCloseLimit + std::chrono::milliseconds(500));
    if (c.atTheLimit) {
      EXPECT_GE(calledAt, deadline - std::chrono::milliseconds(100));
    } else {
      EXPECT_LT(calledAt, deadline - std::chrono::milliseconds(500)) << "waited for the limit";
    }
    gtk_widget_destroy(GTK_WIDGET(shell.window));
  }
}

// The web process ends (here through WebKit's own call; the end-to-end
// tests kill it): the page that renderAgain hands over, from another thread
// as the core does, is let in and loaded, three times a minute. The fourth
// end shows the alert and, once it is dismissed, closes without a flush.
TEST_F(GtkShell, AnEndedWebProcessBringsBackTheRenderedPageWithinItsBudget) {
  using Clock = std::chrono::steady_clock;
  received.clear();
  const auto page = [](int n) {
    return "<!doctype html><script>window.webkit.messageHandlers.qwibit.postMessage('page " + std::to_string(n) +
           "')</script>";
  };
  int rendered = 0;
  int closes = 0;
  ShellWindow shell = makeShellWindow(
      page(0), recordMessage, [&](Clock::time_point) { ++closes; }, {},
      [&](shell::PageReady ready) {
        ++rendered;
        std::thread([&, ready = std::move(ready)] { ready(page(rendered)); }).join();
      });
  setAlertParent(shell.window);
  ASSERT_TRUE(spinUntil([] { return received.size() == 1; }));
  for (int n = 1; n <= shell::ReloadBudget::kMaxReloads; ++n) {
    webkit_web_view_terminate_web_process(shell.webView);
    ASSERT_TRUE(spinUntil([&] { return received.size() == static_cast<std::size_t>(n + 1); })) << n;
    EXPECT_EQ(received.back(), "\"page " + std::to_string(n) + "\"");
  }
  // The alert runs a loop of its own: a timer plays the user inside it.
  struct User {
    int* closes;
    std::string message = {};
    int closesWhileShown = -1;
  } user{&closes};
  const guint timer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* u = static_cast<User*>(data);
        const std::vector<GtkWidget*> alerts = visibleAlerts();
        if (alerts.empty()) return G_SOURCE_CONTINUE;
        gchar* message = nullptr;
        g_object_get(alerts[0], "secondary-text", &message, nullptr);
        u->message = message ? message : "";
        g_free(message);
        u->closesWhileShown = *u->closes;
        gtk_dialog_response(GTK_DIALOG(alerts[0]), GTK_RESPONSE_OK);
        return G_SOURCE_CONTINUE;
      },
      &user);
  webkit_web_view_terminate_web_process(shell.webView);
  ASSERT_TRUE(spinUntil([&] { return closes > 0; }, std::chrono::seconds(10)));
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  g_source_remove(timer);
  EXPECT_EQ(user.message, shell::kCrashLoopMessage);
  EXPECT_EQ(user.closesWhileShown, 0) << "closed before the alert was dismissed";
  EXPECT_EQ(rendered, shell::ReloadBudget::kMaxReloads);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

TEST_F(GtkShell, RunLaterCallsOnTheMainThreadAfterTheDelay) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point calledAt{};
  std::thread::id calledOn;
  std::thread([&] {
    shell::runLater(std::chrono::milliseconds(50), [&] {
      calledAt = std::chrono::steady_clock::now();
      calledOn = std::this_thread::get_id();
    });
  }).join();
  ASSERT_TRUE(spinUntil([&] { return calledOn != std::thread::id(); }));
  EXPECT_EQ(calledOn, std::this_thread::get_id());
  EXPECT_GE(calledAt - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace qwibit
