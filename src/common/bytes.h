// A run of raw bytes, as keys, digests and decoded text hold them.
#pragma once

#include <cstdint>
#include <vector>

namespace qwibit {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qwibit
