#include "ui/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "actions/keyboard.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "ui/page.h"

namespace qwibit {
namespace {

// The build links exactly one shell.
#if defined(__APPLE__)
constexpr auto runPlatformApp = &runDarwinApp;
constexpr auto platformAlert = &showDarwinAlert;
#else
constexpr auto runPlatformApp = &runGtkApp;
constexpr auto platformAlert = &showGtkAlert;
#endif

// A NUL-terminated copy from the standard allocator, for the native side.
char* nativeCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) {
    std::fputs("fatal: out of memory copying the page\n", stderr);
    std::abort();
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

void Run() {
  // The process entry calls this on the main thread, where both shells need
  // their event loop. The keyboard lives until the process ends inside the
  // loop; its workers are never joined.
  Keyboard keyboard(linkSettingsFromEnvironment(), showError);
  connectBridge(&keyboard);
  char* page = nativeCopy(pageHTML());
  setAlertHandler(platformAlert);
  runPlatformApp(page);
  std::free(page);
}

}  // namespace qwibit
