// The desktop app's command line: --help and --version only.
#pragma once

namespace qwibit {

// Answers --help and --version and exits; exits with status 2 and one line on
// anything else. Returns only when there are no arguments.
void handleCommandLine(int argc, char** argv);

}  // namespace qwibit
