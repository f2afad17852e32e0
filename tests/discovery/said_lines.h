// The lines a daemon client said, kept for a test to look at.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "discovery/daemon_client.h"

namespace qwibit::test {

class SaidLines {
 public:
  // A notice that keeps each line; any thread.
  DaemonNotice notice() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qwibit::test
