// Prints the page as the app renders it at start to stdout. The saved address comes from the last address
// file under the configuration folder that the environment names.
#include <cstdio>
#include <string>

#include "config/last_ip.h"
#include "ui/page.h"

int main() {
  qwibit::AddressStore store(qwibit::ipConfigPath());
  const std::string page = qwibit::pageHTML(qwibit::startingAddress(store));
  if (std::fwrite(page.data(), 1, page.size(), stdout) != page.size() || std::fflush(stdout) != 0) {
    std::perror("render_page: write");
    return 1;
  }
  return 0;
}
