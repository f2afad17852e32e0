#include "ui/run.h"

int main() { qwibit::Run(); }
