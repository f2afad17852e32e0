// The macOS shell: AppKit application, one window, one WKWebView.
// Built with manual reference counting (-fno-objc-arc): every object that
// runApp makes is held until its event loop returns. Only plain headers with
// no C++23 library come in from the core, so that the file also compiles
// against stand-in SDK headers (scripts/check-macos.sh).
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/alert_text.h"
#include "shell/message_entry.h"
#include "shell/shell.h"

namespace {

// The running app's sink: the script message handler reaches it through the
// C entry handleDarwinMessage, and a C entry has nowhere else to find it.
qwibit::shell::MessageSink* runningSink = nullptr;

// Set once the window has closed: alerts have nothing to show over and go to
// stderr instead. Read by showAlert on any thread.
std::atomic<bool> alertsStopped{false};

NSString* utf8(const char* text) { return [NSString stringWithUTF8String:text]; }

bool isPageRequest(NSURLRequest* request) {
  return [[[request URL] absoluteString] isEqualToString:utf8(qwibit::shell::kPageUri)];
}

}  // namespace

extern "C" void handleDarwinMessage(const char* message) {
  if (runningSink) (*runningSink)(std::string(message ? message : ""));
}

@interface AppDelegate
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKScriptMessageHandler, WKNavigationDelegate, WKUIDelegate> {
  // Set once the app's own page has been let in; every later navigation
  // (links, drops, location changes, form targets) is refused, so the
  // channel only ever serves that page.
  BOOL pageAdmitted_;
  BOOL closing_;
 @public
  // Weak; runApp holds them until its loop returns.
  NSWindow* window_;
  WKWebView* webView_;
  const qwibit::shell::CloseHook* closed_;
}
- (void)beginClose;
@end

@implementation AppDelegate

// The window goes at once; the page posts its waiting work, the hook lets it
// reach the phone, and then the process ends. Request threads may still be
// signing or sending: ending with _exit, without exit-time teardown (atexit
// handlers, static destructors, OpenSSL's cleanup), keeps them from running
// into freed state.
- (void)beginClose {
  if (closing_) return;
  closing_ = YES;
  alertsStopped = true;
  [window_ orderOut:nil];
  const auto deadline = std::chrono::steady_clock::now() + qwibit::shell::kCloseLimit;
  const qwibit::shell::CloseHook* closed = closed_;
  __block BOOL finished = NO;
  void (^finish)(void) = ^{
    if (finished) return;
    finished = YES;
    (*closed)(deadline);
    _exit(0);
  };
  // Messages the flush posts arrive before its completion handler runs.
  [webView_ evaluateJavaScript:utf8(qwibit::shell::kFlushScript)
             completionHandler:^(id result, NSError* error) {
               (void)result;
               (void)error;
               finish();
             }];
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(qwibit::shell::kCloseLimit).count();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(limit)), dispatch_get_main_queue(), finish);
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
  (void)sender;
  [self beginClose];
  return NO;
}

// Quit from the menu, the Dock or a logout: the same close, answered by the
// process's end.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  [self beginClose];
  return NSTerminateLater;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  _exit(0);
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  [self beginClose];
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  WKFrameInfo* target = [navigationAction targetFrame];
  const bool isPageLoad = !pageAdmitted_ && target && [target isMainFrame] && isPageRequest([navigationAction request]);
  if (isPageLoad) pageAdmitted_ = YES;
  decisionHandler(isPageLoad ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// window.open and links that target a new window: no second view is made.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  (void)webView;
  (void)configuration;
  (void)navigationAction;
  (void)windowFeatures;
  return nil;
}

- (void)userContentController:(WKUserContentController*)controller didReceiveScriptMessage:(WKScriptMessage*)message {
  (void)controller;
  // Only the app's page in the main frame may act; a subframe or any other
  // document must not reach the sink.
  WKFrameInfo* frame = [message frameInfo];
  if (![frame isMainFrame] || !isPageRequest([frame request])) return;
  id body = [message body];
  // dataWithJSONObject: raises on a value that has no JSON form instead of
  // returning nil; such a message is dropped like one that yields no data.
  if (![NSJSONSerialization isValidJSONObject:body]) return;
  NSData* data = [NSJSONSerialization dataWithJSONObject:body options:0 error:nullptr];
  if (!data) return;
  NSString* json = [[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding];
  if (!json) return;
  handleDarwinMessage([json UTF8String]);
  [json release];
}

@end

void qwibit::shell::runApp(const std::string& page, MessageSink sink, CloseHook closed) {
  runningSink = &sink;
  @autoreleasepool {
    NSApplication* application = [[NSApplication sharedApplication] retain];
    AppDelegate* delegate = [AppDelegate new];
    [application setDelegate:delegate];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application finishLaunching];

    NSWindow* window = [[NSWindow alloc]
        initWithContentRect:NSMakeRect(0, 0, qwibit::shell::kContentWidth, qwibit::shell::kContentHeight)
                  styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable |
                            NSWindowStyleMaskResizable
                    backing:NSBackingStoreBuffered
                      defer:NO];
    [window setTitle:@""];
    [window setTitleVisibility:NSWindowTitleHidden];
    [window setDelegate:delegate];
    [window setReleasedWhenClosed:NO];
    [window center];

    WKWebViewConfiguration* configuration = [WKWebViewConfiguration new];
    WKUserContentController* contentController = [WKUserContentController new];
    [contentController addScriptMessageHandler:delegate name:utf8(qwibit::shell::kChannel)];
    [configuration setUserContentController:contentController];
    WKWebView* webView = [[WKWebView alloc] initWithFrame:[[window contentView] bounds] configuration:configuration];
    // Both are weak references; the delegate outlives the view (see below).
    [webView setNavigationDelegate:delegate];
    [webView setUIDelegate:delegate];
    [webView setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
    [[window contentView] addSubview:webView];
    delegate->window_ = window;
    delegate->webView_ = webView;
    delegate->closed_ = &closed;

    NSString* pageString = [utf8(page.c_str()) retain];
    [webView loadHTMLString:pageString baseURL:nil];

    [window makeKeyAndOrderFront:application];
    [window orderFrontRegardless];
    [application activateIgnoringOtherApps:YES];
    [application run];

    [pageString release];
    [webView release];
    [contentController release];
    [configuration release];
    [window release];
    [delegate release];
    [application release];
  }
  runningSink = nullptr;
}

namespace {

NSString* nsString(const std::string& text, NSString* fallback) {
  NSString* string = [NSString stringWithUTF8String:text.c_str()];
  return string ? string : fallback;
}

}  // namespace

void qwibit::shell::showAlert(const char* title, const char* message) noexcept {
  if (alertsStopped) {
    std::fprintf(stderr, "%s\n", qwibit::alertLine(title, message).c_str());
    return;
  }
  @autoreleasepool {
    // The shared rules make any bytes showable (invalid ones as U+FFFD), so
    // an error with text never becomes a blank alert; the fallbacks only
    // guard against a string that Foundation still refuses.
    NSString* titleCopy = [nsString(qwibit::alertTitle(title), @"提示") copy];
    NSString* messageCopy = [nsString(qwibit::alertMessage(message), @"") copy];
    // The block retains both copies when dispatch_async copies it and
    // releases them when the queue discards the finished job.
    dispatch_async(dispatch_get_main_queue(), ^{
      if (alertsStopped) {
        std::fprintf(stderr, "%s\n", qwibit::alertLine([titleCopy UTF8String], [messageCopy UTF8String]).c_str());
        return;
      }
      NSAlert* alert = [NSAlert new];
      [alert setMessageText:titleCopy];
      [alert setInformativeText:messageCopy];
      [alert addButtonWithTitle:utf8(qwibit::shell::kAlertButton)];
      [alert runModal];
      [alert release];
    });
    [titleCopy release];
    [messageCopy release];
  }
}
