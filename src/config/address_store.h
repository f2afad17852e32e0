// The last address as the app keeps it while it runs: the file's place is
// found once, and saves that would not change the file are skipped, so the
// save that goes ahead of every send costs nothing once the address is on
// disk.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

class AddressStore {
 public:
  // `file`: ipConfigPath(), or why there is no such place (every load and
  // save then fails with that error).
  explicit AddressStore(Result<std::string> file) : file_(std::move(file)) {}

  // savedIP: the address in the file, trimmed; empty when there is none.
  // Any thread.
  Result<std::string> load();

  // saveIP(address), unless the file already holds that address (trimmed), as
  // read by load() or the first save, or written by this store since. A
  // failed save leaves the file's content unknown, so the next one writes
  // again. Any thread; saves are made one at a time.
  Status save(std::string_view address);

 private:
  const Result<std::string> file_;
  std::mutex mu_;
  std::optional<std::string> onDisk_;  // what the file holds, once known
};

}  // namespace qwibit
