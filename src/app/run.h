// The application's entry.
#pragma once

namespace qwibit {

// What the command line asks of the app's start.
struct StartOptions {
  bool pair = false;  // show the pairing window even for a key the phone may know
};

// The process entry's only call: answers --help and --version, or else runs
// the app on the platform shell with the process's arguments, keeping all
// work on the main thread. In the instance that runs, it makes the key on a
// first run and shows the pairing window for it (or when a start asks with
// --pair, or the desktop's action "pair" does), and renders the page. Returns
// the process's exit status.
int Run(int argc, char** argv);

}  // namespace qwibit
