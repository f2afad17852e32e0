// The application's entry.
#pragma once

namespace qwibit {

// The process entry's only call: keeps all work on the main thread, renders
// the page and runs the platform shell. Returns only if the event loop does.
void Run();

}  // namespace qwibit
