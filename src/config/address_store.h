// The last address as the app keeps it while it runs: saves that would not
// change the file are skipped, so the save that goes ahead of every send
// costs nothing once the address is on disk.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qwibit {

class AddressStore {
 public:
  // saveIP(address), unless the file already holds that address (trimmed), as
  // read at the first save or written by this store since. A failed save
  // leaves the file's content unknown, so the next one writes again. Any
  // thread; saves are made one at a time.
  Status save(std::string_view address);

 private:
  std::mutex mu_;
  std::optional<std::string> onDisk_;  // what the file holds, once known
};

}  // namespace qwibit
