// What the macOS shell's files share about its alerts.
#pragma once

namespace qwibit {

// Whether the window has closed, so that alerts and questions are no longer
// shown. Any thread.
bool darwinAlertsStopped() noexcept;

}  // namespace qwibit
