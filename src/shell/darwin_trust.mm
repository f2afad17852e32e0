// The macOS shell's question about a phone key never seen before:
// implements shell::askTrust of shell/shell.h, in its turn with the alerts
// on the main queue.
#import <AppKit/AppKit.h>

#include <functional>
#include <string>

#include "shell/alert_text.h"
#include "shell/darwin_alerts.h"
#include "shell/shell.h"

namespace {

constexpr unsigned short kEscape = 53;

NSString* utf8Text(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s ? s : @"";
}

}  // namespace

void qwibit::shell::askTrust(const std::string& detail, std::function<void(bool trusted)> answer) noexcept {
  if (darwinAlertsStopped()) return answer(false);
  // The block keeps its own copies until the main queue discards it.
  const std::string text = alertMessage(detail.c_str());
  std::function<void(bool)> reply = std::move(answer);
  dispatch_async(dispatch_get_main_queue(), ^{
    if (darwinAlertsStopped()) return reply(false);
    @autoreleasepool {
      NSAlert* alert = [NSAlert new];
      [alert setMessageText:[NSString stringWithUTF8String:kTrustQuestion]];
      [alert setInformativeText:utf8Text(text)];
      // The first button is the default: a reflexive Return must not trust.
      [alert addButtonWithTitle:[NSString stringWithUTF8String:kCancelButton]];
      [alert addButtonWithTitle:[NSString stringWithUTF8String:kTrustButton]];
      id escape = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown
                                                        handler:^NSEvent*(NSEvent* event) {
                                                          if ([event keyCode] != kEscape) return event;
                                                          [NSApp stopModalWithCode:NSAlertFirstButtonReturn];
                                                          return nil;
                                                        }];
      const NSModalResponse response = [alert runModal];
      [NSEvent removeMonitor:escape];
      [alert release];
      reply(response == NSAlertSecondButtonReturn);
    }
  });
}
