// The file size limit that stands in for a full disk, shared by every
// package's tests (testkit/file_size_limit.h).
#pragma once

#include "testkit/file_size_limit.h"

namespace driverhost::testing {

using testkit::FileSizeLimit;

} // namespace driverhost::testing
