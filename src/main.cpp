#include "command_line.h"
#include "ui/run.h"

int main(int argc, char** argv) {
  qwibit::handleCommandLine(argc, argv);
  qwibit::Run();
}
