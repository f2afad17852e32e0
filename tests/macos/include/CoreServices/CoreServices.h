// Stand-in for the macOS SDK's <CoreServices/CoreServices.h>: the Apple
// event types and constants (AE.framework's AEDataModel.h and
// AppleEvents.h) that the shell's hand-over from a second start uses,
// declared as Apple documents them, for the compile check only.
#pragma once

#include <stdint.h>

typedef uint32_t FourCharCode;
typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef int16_t AEReturnID;
typedef int32_t AETransactionID;

enum {
  kAutoGenerateReturnID = -1,
  kAnyTransactionID = 0,
};

enum {
  keyDirectObject = 0x2d2d2d2d,    // '----'
  keySenderEUIDAttr = 0x73656964,  // 'seid': the sender's effective user id, set by the system
};
