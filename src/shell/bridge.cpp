#include "shell/bridge.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "actions/keyboard.h"

namespace qwibit {
namespace {

// Until a shell installs its alert (tools and tests without a window).
void stderrAlert(const char* title, const char* message) {
  std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
}

std::atomic<AlertHandler> alertHandler{&stderrAlert};

// The one piece of process-wide state: a C entry has nowhere else to find it.
std::atomic<Keyboard*> bridgeKeyboard{nullptr};

char* copyOrDie(const char* text) {
  char* copy = strdup(text);
  if (!copy) {
    std::fputs("fatal: out of memory copying alert text\n", stderr);
    std::abort();
  }
  return copy;
}

}  // namespace

void setAlertHandler(AlertHandler handler) { alertHandler.store(handler ? handler : &stderrAlert); }

void showError(const Error& error) {
  char* title = copyOrDie("Qwibit键盘");
  // The whole text; the alert shows it up to the first NUL, if it holds one.
  char* message = static_cast<char*>(std::malloc(error.text.size() + 1));
  if (!message) {
    std::fputs("fatal: out of memory copying alert text\n", stderr);
    std::abort();
  }
  std::memcpy(message, error.text.data(), error.text.size());
  message[error.text.size()] = '\0';
  alertHandler.load()(title, message);
  std::free(message);
  std::free(title);
}

void connectBridge(Keyboard* keyboard) { bridgeKeyboard.store(keyboard); }

}  // namespace qwibit

extern "C" void handleDarwinMessage(const char* message) {
  qwibit::Keyboard* keyboard = qwibit::bridgeKeyboard.load();
  if (!keyboard) return;
  keyboard->submit(std::string(message ? message : ""));
}
