// Where the running program lives; the build picks the platform's file.
#pragma once

#include <string>

#include "common/error.h"

namespace qwibit {

// The folder that holds the running executable, symbolic links resolved, with
// no trailing "/". An error when the platform can't tell.
Result<std::string> executableDir();

}  // namespace qwibit
