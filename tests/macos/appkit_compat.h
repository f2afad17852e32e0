// AppKit and Foundation names that the macOS shell uses and GNUstep lacks,
// declared as Apple documents them. Forced in front of the shell only by the
// compile check (scripts/check-macos.sh); the real build uses Apple's SDK.
#pragma once

#import <Cocoa/Cocoa.h>
#include <dispatch/dispatch.h>

// macOS 10.6.
@interface NSApplication (QwibitCompatActivationPolicy)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// macOS 10.10.
typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
  NSWindowTitleVisible = 0,
  NSWindowTitleHidden = 1,
};

@interface NSWindow (QwibitCompatTitleVisibility)
- (void)setTitleVisibility:(NSWindowTitleVisibility)titleVisibility;
@end
