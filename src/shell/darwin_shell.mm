// The macOS shell: AppKit application, one window, one WKWebView.
// Built with manual reference counting (-fno-objc-arc): every object that
// runDarwinApp makes is held until its event loop returns.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/message_entry.h"
#include "shell/shell.h"

@interface AppDelegate : NSObject <NSApplicationDelegate, NSWindowDelegate, WKScriptMessageHandler>
@end

@implementation AppDelegate

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return YES;
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  [NSApp terminate:nil];
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  (void)controller;
  id body = [message body];
  // dataWithJSONObject: raises on a value that has no JSON form instead of
  // returning nil; such a message is dropped like one that yields no data.
  if (![NSJSONSerialization isValidJSONObject:body]) return;
  NSData* data = [NSJSONSerialization dataWithJSONObject:body options:0 error:nil];
  if (!data) return;
  NSString* json = [[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding];
  if (!json) return;
  char* copy = strdup([json UTF8String]);
  if (!copy) {
    std::fputs("fatal: out of memory copying a page message\n", stderr);
    std::abort();
  }
  handleDarwinMessage(copy);
  std::free(copy);
  [json release];
}

@end

extern "C" void runDarwinApp(const char* page) {
  @autoreleasepool {
    NSApplication* application = [[NSApplication sharedApplication] retain];
    AppDelegate* delegate = [AppDelegate new];
    [application setDelegate:delegate];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application finishLaunching];

    NSWindow* window = [[NSWindow alloc]
        initWithContentRect:NSMakeRect(0, 0, 1280, 760)
                  styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                            NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable
                    backing:NSBackingStoreBuffered
                      defer:NO];
    [window setTitle:@""];
    [window setTitleVisibility:NSWindowTitleHidden];
    [window setDelegate:delegate];
    [window setReleasedWhenClosed:NO];
    [window center];

    WKWebViewConfiguration* configuration = [WKWebViewConfiguration new];
    WKUserContentController* contentController = [WKUserContentController new];
    [contentController addScriptMessageHandler:delegate name:@"qwibit"];
    [configuration setUserContentController:contentController];
    WKWebView* webView = [[WKWebView alloc] initWithFrame:[[window contentView] bounds]
                                            configuration:configuration];
    [webView setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
    [[window contentView] addSubview:webView];

    NSString* pageString = [[NSString stringWithUTF8String:page] retain];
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
}

extern "C" void showDarwinAlert(const char* title, const char* message) noexcept {
  @autoreleasepool {
    NSString* titleString = title ? [NSString stringWithUTF8String:title] : nil;
    if (!titleString) titleString = @"提示";
    NSString* messageString = message ? [NSString stringWithUTF8String:message] : nil;
    if (!messageString) messageString = @"";
    NSString* titleCopy = [titleString copy];
    NSString* messageCopy = [messageString copy];
    // The block retains both copies when dispatch_async copies it and
    // releases them when the queue discards the finished job.
    dispatch_async(dispatch_get_main_queue(), ^{
      NSAlert* alert = [NSAlert new];
      [alert setMessageText:titleCopy];
      [alert setInformativeText:messageCopy];
      [alert addButtonWithTitle:@"确定"];
      [alert runModal];
      [alert release];
    });
    [titleCopy release];
    [messageCopy release];
  }
}
