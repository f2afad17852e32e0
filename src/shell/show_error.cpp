/*
 * Passes errors and notices alike to showAlert, which keeps no pointer, so c_str() suffices.
 */
#include "shell/show_error.h"

#include "shell/shell.h"

namespace qwibit {

void showError(const Error& error) { shell::showAlert(shell::kErrorTitle, error.text.c_str()); }

void showNotice(const std::string& text) { shell::showAlert(shell::kErrorTitle, text.c_str()); }

}  // namespace qwibit
