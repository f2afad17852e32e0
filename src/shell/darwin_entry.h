// What the Objective-C++ shell calls in the core, declared with plain C types
// and no C++ library header, so that any Objective-C++ compiler (and its
// standard library) parses it. protocol/dispatch.h holds the same declaration;
// scripts/check-macos.sh compiles both together so that they cannot drift.
#pragma once

extern "C" {

// Copies the NUL-terminated UTF-8 message, handles it on a thread of its own
// and returns at once; the caller may free `message` as soon as it returns.
void handleDarwinMessage(const char* message);
}
