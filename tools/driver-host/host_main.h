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
// (or left pool blocks or threads behind, or its report could not be
// written); it was refused before anything started (the command line, the
// format, an effect, the device, the files or the rates), naming what would
// work; a signal (SIGINT, SIGTERM, SIGHUP) cut it short: 128 and the signal's
// number, as a shell gives a program the signal ended.
inline constexpr int exitClean = 0;
inline constexpr int exitLost = 1;
inline constexpr int exitRefused = 2;
inline constexpr int exitSignalled = 128;

// The arguments after the program's name; `stall` makes the host late on
// purpose and `hooks` change what the user cannot, for the tests.
int driverHostMain(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   std::optional<Stall> stall = std::nullopt, const RunHooks& hooks = {});

} // namespace driverhost
