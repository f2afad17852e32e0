// The macOS shell: AppKit application, one window, one WKWebView.
// Built with manual reference counting (-fno-objc-arc): every object that
// runApp makes is held until its event loop returns. Only plain headers with
// no C++23 library come in from the core, so that the file also compiles
// against stand-in SDK headers (scripts/check-macos.sh).
#import <Cocoa/Cocoa.h>
#include <CoreServices/CoreServices.h>
#import <WebKit/WebKit.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/alert_text.h"
#include "shell/message_entry.h"
#include "shell/reload_budget.h"
#include "shell/shell.h"

namespace {

// The running app's sink: the script message handler reaches it through the
// C entry handleDarwinMessage, and a C entry has nowhere else to find it.
qwibit::shell::MessageSink* runningSink = nullptr;

// The running app's web view, where runPageScript's scripts go; main thread.
WKWebView* runningView = nil;
// Until its page has loaded, scripts wait: run earlier, they would reach the
// empty document that the load replaces. Main thread.
BOOL runningPageLoaded = NO;
NSMutableArray* waitingScripts = nil;  // of NSString

// Set once the window has closed: alerts have nothing to show over and go to
// stderr instead. Read by showAlert on any thread.
std::atomic<bool> alertsStopped{false};

NSString* utf8(const char* text) { return [NSString stringWithUTF8String:text]; }

// Until the shell has run on a Mac, what it refuses is logged: WebKit's name
// for a page loaded from a string ("about:blank") is the one assumption that
// only a Mac can confirm.
void logRefused(const char* what, NSString* detail) {
  std::fprintf(stderr, "qwibit-keyboard: %s\n", qwibit::alertLine(what, detail ? [detail UTF8String] : "").c_str());
}

bool isPageRequest(NSURLRequest* request) {
  return [[[request URL] absoluteString] isEqualToString:utf8(qwibit::shell::kPageUri)];
}

void queueAlert(const char* title, const char* message, void (^then)(void)) noexcept;

// The Apple event that hands a later start's arguments to the running app.
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}
constexpr AEEventClass kStartEventClass = fourCharCode("Qwbt");
constexpr AEEventID kStartEventID = fourCharCode("strt");

}  // namespace

extern "C" void handleDarwinMessage(const char* message) {
  if (runningSink) (*runningSink)(std::string(message ? message : ""));
}

// The standard edit actions that text views answer through the responder
// chain; named here so that the menu's selectors are declared ones.
@protocol QwibitEditActions
- (void)undo:(id)sender;
- (void)redo:(id)sender;
@end

@interface AppDelegate
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKScriptMessageHandler, WKNavigationDelegate, WKUIDelegate> {
  // Set once the app's own page has been let in; every later navigation
  // (links, drops, location changes, form targets) is refused, so the
  // channel only ever serves that page.
  BOOL pageAdmitted_;
  BOOL closing_;
  BOOL closeFinished_;
  std::chrono::steady_clock::time_point closeDeadline_;
  // The web content process ended and no page was loaded since: there is
  // nothing left to flush.
  BOOL pageGone_;
  // A page asked of renderAgain_ is on its way, or none will come.
  BOOL reloading_;
  qwibit::shell::ReloadBudget reloads_;
 @public
  // Weak; runApp holds them until its loop returns.
  NSWindow* window_;
  WKWebView* webView_;
  const qwibit::shell::CloseHook* closed_;
  const qwibit::shell::PageRenderer* renderAgain_;
  const std::function<void()>* pair_;
  const std::function<std::string(const std::vector<std::string>&)>* commandLine_;
}
- (void)showPairingWindow:(id)sender;
- (void)handleStartEvent:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply;
- (void)beginClose;
- (void)flushPageAfter:(double)lastCount;
- (void)finishClose;
- (void)loadRenderedPage:(NSString*)page;
@end

// The web view without Reload in its context menu: the navigation lock lets
// in no load but the page's own, so Reload would do nothing.
@interface QwibitWebView : WKWebView
@end

@implementation QwibitWebView

- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  [super willOpenMenu:menu withEvent:event];
  // The identifier WebKit gives its Reload item (since macOS 10.12); the
  // SDK names it only in a private header.
  NSString* const reload = @"WKMenuItemIdentifierReload";
  for (NSMenuItem* item in [[[menu itemArray] copy] autorelease]) {
    if ([[item identifier] isEqualToString:reload]) [menu removeItem:item];
  }
}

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
  closeDeadline_ = std::chrono::steady_clock::now() + qwibit::shell::kCloseLimit;
  // A page whose web content process has ended has nothing left to post.
  if (pageGone_) {
    [self finishClose];
    return;
  }
  [self flushPageAfter:-1];
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(qwibit::shell::kCloseLimit).count();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(limit)), dispatch_get_main_queue(), ^{
    [self finishClose];
  });
}

// Messages the flush posts arrive before its completion handler runs. Key
// events typed just before the close may still be on their way to the page,
// so it is asked again until its count of input events holds.
- (void)flushPageAfter:(double)lastCount {
  [webView_
      evaluateJavaScript:utf8(qwibit::shell::kFlushScript)
       completionHandler:^(id result, NSError* error) {
         (void)error;
         if (closeFinished_ || ![result isKindOfClass:[NSNumber class]] || [result doubleValue] == lastCount) {
           [self finishClose];
           return;
         }
         const double count = [result doubleValue];
         const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(qwibit::shell::kCloseSettle).count();
         dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(settle)), dispatch_get_main_queue(), ^{
           [self flushPageAfter:count];
         });
       }];
}

- (void)finishClose {
  if (closeFinished_) return;
  closeFinished_ = YES;
  (*closed_)(closeDeadline_);
  _exit(0);
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
  (void)sender;
  [self beginClose];
  return NO;
}

// The app menu's "显示配对二维码…": the pairing window again, since a start
// from Terminal would run a second app instead (LaunchServices is bypassed).
- (void)showPairingWindow:(id)sender {
  (void)sender;
  if (!closing_) (*pair_)();
}

// A later start of the executable handed its arguments over. Apple events
// carry their sender's user id, set by the system: only this user's starts
// are heard.
- (void)handleStartEvent:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
  (void)reply;
  NSAppleEventDescriptor* sender = [event attributeDescriptorForKeyword:keySenderEUIDAttr];
  if (!sender || static_cast<uid_t>([sender int32Value]) != geteuid() || closing_) return;
  NSAppleEventDescriptor* list = [event paramDescriptorForKeyword:keyDirectObject];
  std::vector<std::string> args;
  for (NSInteger i = 1; list && i <= [list numberOfItems]; ++i) {  // Apple event lists count from 1
    NSString* arg = [[list descriptorAtIndex:i] stringValue];
    if (arg) args.emplace_back([arg UTF8String]);
  }
  [NSApp activateIgnoringOtherApps:YES];
  [window_ makeKeyAndOrderFront:nil];
  // That start has ended already; what it would have printed goes here.
  const std::string note = (*commandLine_)(args);
  if (!note.empty()) std::fputs(note.c_str(), stderr);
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
  if (!isPageLoad) logRefused("refused navigation", [[[navigationAction request] URL] absoluteString]);
  decisionHandler(isPageLoad ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  (void)navigation;
  if (webView != runningView || runningPageLoaded) return;
  runningPageLoaded = YES;
  for (NSString* script in waitingScripts) [webView evaluateJavaScript:script completionHandler:nil];
  [waitingScripts release];
  waitingScripts = nil;
}

// The web content process crashed or was killed (memory pressure): the view
// shows nothing and takes no input until a page is loaded again. The core
// renders it afresh once the work the old page asked for is done, so that it
// shows the address saved now and, in realtime mode, what the phone holds.
// A page that keeps ending its process is given up, and the app closes.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  pageGone_ = YES;
  // Scripts for the page wait for the one loaded next.
  if (webView == runningView) runningPageLoaded = NO;
  if (closing_ || reloading_) return;
  reloading_ = YES;
  if (!reloads_.allow(std::chrono::steady_clock::now())) {
    queueAlert(qwibit::shell::kErrorTitle, qwibit::shell::kCrashLoopMessage, ^{
      [self beginClose];
    });
    return;
  }
  AppDelegate* delegate = self;  // lives until the process ends
  try {
    // Called on a worker thread, which has no autorelease pool of its own.
    (*renderAgain_)([delegate](std::string page) {
      @autoreleasepool {
        NSString* text = [[NSString alloc] initWithBytes:page.data() length:page.size() encoding:NSUTF8StringEncoding];
        dispatch_async(dispatch_get_main_queue(), ^{
          [delegate loadRenderedPage:text];
          [text release];
        });
      }
    });
  } catch (const std::exception&) {
    // No memory for the request: the window stays blank until it closes.
  }
}

// Let in past the navigation lock once more, as the first page was.
- (void)loadRenderedPage:(NSString*)page {
  if (closing_ || !page) return;
  reloading_ = NO;
  pageGone_ = NO;
  pageAdmitted_ = NO;
  runningPageLoaded = NO;
  [webView_ loadHTMLString:page baseURL:nil];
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
  if (![frame isMainFrame] || !isPageRequest([frame request])) {
    logRefused("dropped message from", [[[frame request] URL] absoluteString]);
    return;
  }
  id body = [message body];
  // dataWithJSONObject: raises on a value that has no JSON form instead of
  // returning nil; wrapped in an array, any fragment (a string, a number) is
  // checked too, and is handed over like an object: the core refuses it. A
  // nil body (postMessage(undefined)) is dropped first: @[ nil ] would raise.
  if (!body || ![NSJSONSerialization isValidJSONObject:@[ body ]]) {
    logRefused("dropped message", @"no JSON form");
    return;
  }
  // Sorted keys give the page's own order (action, ip, text), and "/" stays
  // as it is: the same text as the GTK shell hands over.
  NSData* data = [NSJSONSerialization
      dataWithJSONObject:body
                 options:NSJSONWritingSortedKeys | NSJSONWritingWithoutEscapingSlashes | NSJSONWritingFragmentsAllowed
                   error:nullptr];
  if (!data) return;
  if (runningSink) (*runningSink)(std::string(static_cast<const char*>([data bytes]), [data length]));
}

@end

namespace {

void addItem(NSMenu* menu, NSString* title, SEL action, NSString* key,
             NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  [item setKeyEquivalentModifierMask:modifiers];
  [menu addItem:item];
  [item release];
}

// A submenu under `bar`, with the submenu's title.
void addSubmenu(NSMenu* bar, NSMenu* submenu) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:[submenu title] action:nullptr keyEquivalent:@""];
  [item setSubmenu:submenu];
  [bar addItem:item];
  [item release];
}

// ⌘V, ⌘C, ⌘X, ⌘A and ⌘Z reach a web view only through menu items with those
// key equivalents; each targets the first responder (a nil target).
NSMenu* makeMainMenu(NSApplication* application) {
  NSMenu* bar = [[NSMenu new] autorelease];

  NSString* appName = utf8(qwibit::shell::kAppName);
  NSMenu* appMenu = [[[NSMenu alloc] initWithTitle:appName] autorelease];
  addItem(appMenu, [@"关于 " stringByAppendingString:appName], @selector(orderFrontStandardAboutPanel:), @"", 0);
  [appMenu addItem:[NSMenuItem separatorItem]];
  // Answered by the app's delegate, the last in the responder chain.
  addItem(appMenu, @"显示配对二维码…", @selector(showPairingWindow:), @"", 0);
  [appMenu addItem:[NSMenuItem separatorItem]];
  addItem(appMenu, [@"隐藏 " stringByAppendingString:appName], @selector(hide:), @"h");
  addItem(appMenu, @"隐藏其他", @selector(hideOtherApplications:), @"h",
          NSEventModifierFlagCommand | NSEventModifierFlagOption);
  addItem(appMenu, @"全部显示", @selector(unhideAllApplications:), @"", 0);
  [appMenu addItem:[NSMenuItem separatorItem]];
  addItem(appMenu, [@"退出 " stringByAppendingString:appName], @selector(terminate:), @"q");
  addSubmenu(bar, appMenu);

  NSMenu* editMenu = [[[NSMenu alloc] initWithTitle:@"编辑"] autorelease];
  addItem(editMenu, @"撤销", @selector(undo:), @"z");
  addItem(editMenu, @"重做", @selector(redo:), @"z", NSEventModifierFlagCommand | NSEventModifierFlagShift);
  [editMenu addItem:[NSMenuItem separatorItem]];
  addItem(editMenu, @"剪切", @selector(cut:), @"x");
  addItem(editMenu, @"拷贝", @selector(copy:), @"c");
  addItem(editMenu, @"粘贴", @selector(paste:), @"v");
  addItem(editMenu, @"全选", @selector(selectAll:), @"a");
  addSubmenu(bar, editMenu);

  NSMenu* windowMenu = [[[NSMenu alloc] initWithTitle:@"窗口"] autorelease];
  // As the close button: the page's waiting work is delivered, then the app ends.
  addItem(windowMenu, @"关闭窗口", @selector(performClose:), @"w");
  addItem(windowMenu, @"最小化", @selector(performMiniaturize:), @"m");
  addSubmenu(bar, windowMenu);
  [application setWindowsMenu:windowMenu];
  return bar;
}

// Another instance of this app runs already, this user's (LaunchServices
// lists only the session's own): it gets this start's arguments and comes to
// the front, and this start ends. Running the executable from Terminal
// bypasses LaunchServices, which would otherwise have done the same.
bool handedToRunningApp(int argc, char** argv) {
  @autoreleasepool {
    const pid_t self = getpid();
    for (NSRunningApplication* app in
         [NSRunningApplication runningApplicationsWithBundleIdentifier:utf8(qwibit::shell::kAppId)]) {
      if ([app processIdentifier] == self) continue;
      NSAppleEventDescriptor* args = [NSAppleEventDescriptor listDescriptor];
      for (int i = 1; i < argc; ++i) {
        if (NSString* arg = utf8(argv[i])) {
          [args insertDescriptor:[NSAppleEventDescriptor descriptorWithString:arg] atIndex:0];  // 0: at the end
        }
      }
      NSAppleEventDescriptor* target = [NSAppleEventDescriptor descriptorWithProcessIdentifier:[app processIdentifier]];
      NSAppleEventDescriptor* event = [NSAppleEventDescriptor appleEventWithEventClass:kStartEventClass
                                                                               eventID:kStartEventID
                                                                      targetDescriptor:target
                                                                              returnID:kAutoGenerateReturnID
                                                                         transactionID:kAnyTransactionID];
      [event setParamDescriptor:args forKeyword:keyDirectObject];
      [app activateWithOptions:NSApplicationActivateAllWindows];
      NSError* error = nil;
      if (![event sendEventWithOptions:NSAppleEventSendNoReply timeout:5.0 error:&error]) {
        std::fprintf(stderr, "qwibit-keyboard: %s\n",
                     qwibit::alertLine("无法把启动参数交给正在运行的 Qwibit键盘",
                                       error ? [[error localizedDescription] UTF8String] : "")
                         .c_str());
      }
      return true;
    }
  }
  return false;
}

}  // namespace

void qwibit::shell::runPageScript(const std::string& script) noexcept {
  NSString* text = [[NSString alloc] initWithBytes:script.data() length:script.size() encoding:NSUTF8StringEncoding];
  if (!text) return;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (runningView && runningPageLoaded) {
      [runningView evaluateJavaScript:text completionHandler:nil];
    } else if (runningView) {
      if (!waitingScripts) waitingScripts = [NSMutableArray new];
      [waitingScripts addObject:text];
    }
    [text release];
  });
}

void qwibit::shell::runLater(std::chrono::milliseconds delay, std::function<void()> f) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
  try {
    // The block keeps its own copy of `f` until the queue discards it.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ns)), dispatch_get_main_queue(), ^{
      f();
    });
  } catch (const std::exception&) {
    // The call is lost; its caller's own waits try again.
  }
}

// One instance per user: a second `open` activates the running one through
// LaunchServices, and a start of the executable itself hands over to it.
int qwibit::shell::runApp(int argc, char** argv, AppHooks hooks) {
  if (handedToRunningApp(argc, argv)) return 0;
  runningSink = &hooks.sink;
  const std::string page = hooks.startup();
  @autoreleasepool {
    NSApplication* application = [[NSApplication sharedApplication] retain];
    AppDelegate* delegate = [AppDelegate new];
    [application setDelegate:delegate];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application setMainMenu:makeMainMenu(application)];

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
    // Nothing on disk (~/Library/WebKit): the page keeps no cookies, caches
    // or storage, as on GTK.
    [configuration setWebsiteDataStore:[WKWebsiteDataStore nonPersistentDataStore]];
    WKWebView* webView = [[QwibitWebView alloc] initWithFrame:[[window contentView] bounds]
                                                configuration:configuration];
    // Both are weak references; the delegate outlives the view (see below).
    [webView setNavigationDelegate:delegate];
    [webView setUIDelegate:delegate];
    [webView setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
    [[window contentView] addSubview:webView];
    delegate->window_ = window;
    delegate->webView_ = webView;
    runningView = webView;
    delegate->closed_ = &hooks.closed;
    delegate->renderAgain_ = &hooks.renderAgain;
    delegate->pair_ = &hooks.pair;
    delegate->commandLine_ = &hooks.commandLine;
    [[NSAppleEventManager sharedAppleEventManager] setEventHandler:delegate
                                                       andSelector:@selector(handleStartEvent:withReplyEvent:)
                                                     forEventClass:kStartEventClass
                                                        andEventID:kStartEventID];

    NSString* pageString = [utf8(page.c_str()) retain];
    [webView loadHTMLString:pageString baseURL:nil];
    // Typing and Tab reach the page from the start; the page itself still
    // focuses no field.
    [window setInitialFirstResponder:webView];
    [window makeFirstResponder:webView];

    [window makeKeyAndOrderFront:application];
    [window orderFrontRegardless];
    [application activateIgnoringOtherApps:YES];
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const std::string note = hooks.commandLine(args);
    if (!note.empty()) std::fputs(note.c_str(), stderr);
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
  runningView = nil;
  return 0;
}

namespace {

// kVK_Escape of Carbon's Events.h, which AppKit does not bring in.
constexpr unsigned short kEscapeKeyCode = 53;

NSString* nsString(const std::string& text, NSString* fallback) {
  NSString* string = [NSString stringWithUTF8String:text.c_str()];
  return string ? string : fallback;
}

// An alert with one button ignores Escape; while it runs, Escape answers
// as its button does. Returns the monitor to remove afterwards.
id answerEscapeWithFirstButton() {
  return [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown
                                               handler:^NSEvent*(NSEvent* event) {
                                                 if ([event keyCode] != kEscapeKeyCode) return event;
                                                 [NSApp stopModalWithCode:NSAlertFirstButtonReturn];
                                                 return nil;
                                               }];
}

// Gaps inside the pairing window's picture-and-text view, in points.
constexpr CGFloat kPairingGap = 12;
constexpr CGFloat kPairingMinWidth = 360;

// The picture as a bitmap of `scale` pixels per point, `points` in size, each
// source pixel a whole square of pixels.
NSBitmapImageRep* pixelSquares(const qwibit::shell::PairingView& view, NSInteger scale, NSSize points) {
  const NSInteger w = view.imageWidth;
  const NSInteger h = view.imageHeight;
  const NSInteger factor = static_cast<NSInteger>(view.pointsPerPixel) * scale;
  NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                  pixelsWide:w * factor
                                                                  pixelsHigh:h * factor
                                                               bitsPerSample:8
                                                             samplesPerPixel:1
                                                                    hasAlpha:NO
                                                                    isPlanar:NO
                                                              colorSpaceName:NSDeviceWhiteColorSpace
                                                                 bytesPerRow:0
                                                                bitsPerPixel:0];
  unsigned char* data = [rep bitmapData];
  const NSInteger stride = [rep bytesPerRow];
  for (NSInteger y = 0; y < h * factor; ++y) {
    for (NSInteger x = 0; x < w * factor; ++x) {
      data[y * stride + x] = view.imagePixels[static_cast<std::size_t>((y / factor) * w + x / factor)];
    }
  }
  [rep setSize:points];
  return [rep autorelease];
}

// The picture in whole points, with a bitmap for plain screens and one for
// Retina screens: each screen shows its own pixel for pixel, so the modules
// of a QR code stay sharp on both.
NSImage* crispImage(const qwibit::shell::PairingView& view) {
  const NSInteger w = view.imageWidth;
  const NSInteger h = view.imageHeight;
  const NSSize points = NSMakeSize(w * view.pointsPerPixel, h * view.pointsPerPixel);
  NSImage* image = [[[NSImage alloc] initWithSize:points] autorelease];
  if (w <= 0 || h <= 0 || view.pointsPerPixel <= 0 || view.imagePixels.size() != static_cast<std::size_t>(w * h)) {
    return image;
  }
  for (const NSInteger scale : {1, 2}) [image addRepresentation:pixelSquares(view, scale, points)];
  return image;
}

// The picture above the labelled values, which can be selected and copied;
// monospaced so that 0 and O, l and 1 can be told apart when typed by hand.
NSView* pairingAccessory(const qwibit::shell::PairingView& view) {
  NSImage* image = crispImage(view);
  const NSSize imageSize = [image size];
  const CGFloat width = imageSize.width > kPairingMinWidth ? imageSize.width : kPairingMinWidth;

  std::string lines;
  for (const auto& [label, value] : view.fields) lines += (lines.empty() ? "" : "\n") + label + ": " + value;
  NSTextField* text = [[[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, width, 0)] autorelease];
  [text setStringValue:nsString(lines, @"")];
  [text setEditable:NO];
  [text setSelectable:YES];
  [text setBezeled:NO];
  [text setBordered:NO];
  [text setDrawsBackground:NO];
  [text setFont:[NSFont userFixedPitchFontOfSize:11]];
  [[text cell] setWraps:YES];
  [[text cell] setLineBreakMode:NSLineBreakByCharWrapping];
  // Whole points, so that the picture above starts on one.
  const CGFloat textHeight = std::ceil([[text cell] cellSizeForBounds:NSMakeRect(0, 0, width, 10000)].height);
  [text setFrame:NSMakeRect(0, 0, width, textHeight)];

  NSImageView* imageView = [[[NSImageView alloc]
      initWithFrame:NSMakeRect(std::floor((width - imageSize.width) / 2), textHeight + kPairingGap, imageSize.width,
                               imageSize.height)] autorelease];
  [imageView setImageScaling:NSImageScaleNone];
  [imageView setImage:image];

  NSView* accessory =
      [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, width, textHeight + kPairingGap + imageSize.height)] autorelease];
  [accessory addSubview:imageView];
  [accessory addSubview:text];
  return accessory;
}

void runPairingAlert(const qwibit::shell::PairingView& view) {
  @autoreleasepool {
    NSAlert* alert = [NSAlert new];
    [alert setMessageText:nsString(view.title, @"")];
    [alert setInformativeText:nsString(view.instruction, @"")];
    [alert setAccessoryView:pairingAccessory(view)];
    [alert addButtonWithTitle:utf8(qwibit::shell::kAlertButton)];
    id escape = answerEscapeWithFirstButton();
    [alert runModal];
    [NSEvent removeMonitor:escape];
    [alert release];
  }
}

}  // namespace

namespace {

// shell::showAlert, and then, once the alert is dismissed, `then` (if not
// nil) on the main thread. Neither once the window has closed.
void queueAlert(const char* title, const char* message, void (^then)(void)) noexcept {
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
    // The block retains both copies (and copies `then`) when dispatch_async
    // copies it, and releases them when the queue discards the finished job.
    dispatch_async(dispatch_get_main_queue(), ^{
      if (alertsStopped) {
        std::fprintf(stderr, "%s\n", qwibit::alertLine([titleCopy UTF8String], [messageCopy UTF8String]).c_str());
        return;
      }
      NSAlert* alert = [NSAlert new];
      [alert setMessageText:titleCopy];
      [alert setInformativeText:messageCopy];
      [alert addButtonWithTitle:utf8(qwibit::shell::kAlertButton)];
      id escape = answerEscapeWithFirstButton();
      [alert runModal];
      [NSEvent removeMonitor:escape];
      [alert release];
      if (then) then();
    });
    [titleCopy release];
    [messageCopy release];
  }
}

}  // namespace

void qwibit::shell::showAlert(const char* title, const char* message) noexcept { queueAlert(title, message, nil); }

void qwibit::shell::showPairing(const PairingView& view) noexcept {
  if (alertsStopped) return;
  // The block keeps its own copy of the view until the queue discards it;
  // the main queue shows it in its turn among the alerts.
  const PairingView copy = view;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (!alertsStopped) runPairingAlert(copy);
  });
}
