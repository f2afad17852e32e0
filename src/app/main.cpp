// The app's entry point: the command line goes to Run as it is.
#include "app/run.h"

int main(int argc, char** argv) { return qwibit::Run(argc, argv); }
