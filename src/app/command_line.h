// The desktop app's command line: --pair, --help and --version; anything
// else is ignored, since launchers add arguments of their own (-psn_… from an
// older macOS Finder, files from a desktop entry).
#pragma once

#include <cstdio>
#include <optional>

#include "app/run.h"

namespace qwibit {

// With --help (or -h) or --version as the only argument, writes the answer to
// `out` and returns nothing: the caller exits with status 0. Otherwise
// returns how the app starts: --pair, anywhere, asks for the pairing window.
// Other arguments get one line on `err` naming them in single quotes, each as
// printableText shows it so that the line stays one line; a null `err` takes
// nothing.
std::optional<StartOptions> readCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace qwibit
