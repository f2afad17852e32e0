// UI action dispatch: the one door through which user actions come in.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

extern "C" {
// Copies the NUL-terminated UTF-8 message, starts a thread of its own that
// handles it (handleUIAction), and returns at once: no queue, no limit, so a
// message never waits for another one. Any thread (the shells call it on the
// main thread); the caller may free `message` as soon as it returns. A failed
// action reaches showError() from that thread; so does a thread that cannot
// be started. A null message reads as the empty text.
void handleDarwinMessage(const char* message);
}

namespace qwibit {

struct uiAction {
  std::string Action;
  std::string IP;
  std::string Text;
};

// Reads one UI action message (readUIAction), trims its address, and
// dispatches it by its exact action name; returns the operation's result
// unchanged, the reader's error or "unknown action: %s". Blocks for as long as
// the operation's requests take; any thread.
Status handleUIAction(std::string_view message);

// The "insert" action: nothing for an empty text, else POST "/insert".
Status postInsert(std::string_view address, std::string_view text);

}  // namespace qwibit
