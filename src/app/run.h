// The application's entry.
#pragma once

namespace qwibit {

// What the command line asks of the app's start.
struct StartOptions {
  bool pair = false;  // show the pairing window even for a key the phone may know
};

// The process entry's only call after the command line: keeps all work on
// the main thread, makes the key on a first run and shows the pairing window
// for it (or when asked), renders the page and runs the platform shell.
// Returns only if the event loop does.
void Run(const StartOptions& options);

}  // namespace qwibit
