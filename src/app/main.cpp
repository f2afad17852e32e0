// The app's entry point: command-line options first, then the window.
#include <cstdio>

#include "app/command_line.h"
#include "app/run.h"

int main(int argc, char** argv) {
  const auto options = qwibit::readCommandLine(argc, argv, stdout, stderr);
  if (!options) return 0;
  qwibit::Run(*options);
}
