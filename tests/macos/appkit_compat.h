// AppKit and Foundation names that the macOS shell uses and GNUstep lacks,
// declared as Apple documents them. Forced in front of the shell only by the
// compile check (scripts/check-macos.sh); the real build uses Apple's SDK.
#pragma once

#import <Cocoa/Cocoa.h>
#include <CoreServices/CoreServices.h>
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

// macOS 10.12: the modifier and event-mask names that replaced NS*KeyMask.
static const NSEventModifierFlags NSEventModifierFlagShift = 1 << 17;
static const NSEventModifierFlags NSEventModifierFlagOption = 1 << 19;
static const NSEventModifierFlags NSEventModifierFlagCommand = 1 << 20;
typedef unsigned long long NSEventMask;
static const NSEventMask NSEventMaskKeyDown = 1ULL << 10;

// macOS 10.6.
@interface NSEvent (QwibitCompatMonitors)
+ (id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask handler:(NSEvent* (^)(NSEvent* event))block;
+ (void)removeMonitor:(id)eventMonitor;
@end

// macOS 10.13 (sorted keys) and 10.15.
static const NSJSONWritingOptions NSJSONWritingSortedKeys = 1UL << 1;
static const NSJSONWritingOptions NSJSONWritingFragmentsAllowed = 1UL << 2;
static const NSJSONWritingOptions NSJSONWritingWithoutEscapingSlashes = 1UL << 3;

// macOS 10.11: a view hears that its context menu is about to open.
@interface NSView (QwibitCompatContextMenu)
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event;
@end

// macOS 10.7: NSUserInterfaceItemIdentification, which NSMenuItem adopts.
@interface NSMenuItem (QwibitCompatIdentifier)
@property(copy) NSString* identifier;
@end

// macOS 10.5: a view of the caller's below an alert's texts.
@interface NSAlert (QwibitCompatAccessoryView)
- (void)setAccessoryView:(NSView*)view;
@end

// Foundation's Apple event classes, which GNUstep declares empty. macOS 10.0,
// but descriptorWithProcessIdentifier: and sendEventWithOptions:timeout:error:
// 10.11.
typedef NS_OPTIONS(NSUInteger, NSAppleEventSendOptions) {
  NSAppleEventSendNoReply = 0x00000001,
};

@interface NSAppleEventDescriptor (QwibitCompatAppleEvents)
+ (NSAppleEventDescriptor*)listDescriptor;
+ (NSAppleEventDescriptor*)descriptorWithString:(NSString*)string;
+ (NSAppleEventDescriptor*)descriptorWithProcessIdentifier:(pid_t)processIdentifier;
+ (NSAppleEventDescriptor*)appleEventWithEventClass:(AEEventClass)eventClass
                                            eventID:(AEEventID)eventID
                                   targetDescriptor:(NSAppleEventDescriptor*)targetDescriptor
                                           returnID:(AEReturnID)returnID
                                      transactionID:(AETransactionID)transactionID;
- (void)insertDescriptor:(NSAppleEventDescriptor*)descriptor atIndex:(NSInteger)index;
- (void)setParamDescriptor:(NSAppleEventDescriptor*)descriptor forKeyword:(AEKeyword)keyword;
- (NSAppleEventDescriptor*)paramDescriptorForKeyword:(AEKeyword)keyword;
- (NSAppleEventDescriptor*)attributeDescriptorForKeyword:(AEKeyword)keyword;
- (NSAppleEventDescriptor*)descriptorAtIndex:(NSInteger)index;
@property(readonly) NSInteger numberOfItems;
@property(readonly) int32_t int32Value;
@property(readonly, copy) NSString* stringValue;
- (NSAppleEventDescriptor*)sendEventWithOptions:(NSAppleEventSendOptions)options
                                        timeout:(NSTimeInterval)timeout
                                          error:(NSError**)error;
@end

@interface NSAppleEventManager (QwibitCompatAppleEvents)
+ (NSAppleEventManager*)sharedAppleEventManager;
- (void)setEventHandler:(id)handler
            andSelector:(SEL)handleEventSelector
          forEventClass:(AEEventClass)eventClass
             andEventID:(AEEventID)eventID;
@end
