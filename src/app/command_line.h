// The desktop app's command line: --help and --version; anything else is
// ignored, since launchers add arguments of their own (-psn_… from an older
// macOS Finder, files from a desktop entry).
#pragma once

#include <cstdio>

namespace qwibit {

// With --help (or -h) or --version as the only argument, writes the answer to
// `out` and returns true: the caller exits with status 0. Otherwise returns
// false so that the app starts; other arguments get one line on `err` naming
// them, with control characters escaped so that it stays one line.
bool answerCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace qwibit
