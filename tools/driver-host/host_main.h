// The program's whole path, from its arguments to its exit status, printing
// to the files given: main calls it, and the tests run it as a user does.
#pragma once

#include "tools/driver-host/host_run.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace driverhost {

// The exit status: the run played clean; it lost frames or failed midway
// (or left pool blocks or threads behind); it was refused before anything
// started (the command line, the format, an effect, the device, the files
// or the rates), naming what would work.
inline constexpr int exitClean = 0;
inline constexpr int exitLost = 1;
inline constexpr int exitRefused = 2;

// The arguments after the program's name; `stall` makes the host late on
// purpose, for the tests.
int driverHostMain(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   std::optional<Stall> stall = std::nullopt);

} // namespace driverhost
