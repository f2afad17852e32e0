// The app's entry point: command-line options first, then the window.
#include "command_line.h"
#include "ui/run.h"

int main(int argc, char** argv) {
  qwibit::handleCommandLine(argc, argv);
  qwibit::Run();
}
