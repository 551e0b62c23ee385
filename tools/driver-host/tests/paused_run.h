// The driver-host program run as a user runs it, in a process of its own,
// paused as a machine that stops the process pauses it: SIGSTOP some time
// after its play began (the first frames reached its --out file), SIGCONT
// a while later. What it printed and its exit status come back.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace driverhost::testing {

struct Pause {
    std::chrono::milliseconds at;     // after the first frames reached the file
    std::chrono::milliseconds length; // stopped for
};

struct PausedRun {
    int status = -1; // the exit status; -1 when it did not exit
    std::string out; // what it printed on standard output
    std::string err; // and on standard error
    bool paused = false;

    // A figure of the report's `name value` lines; nothing when it has none.
    std::optional<long long> figure(const std::string& name) const;
};

// Runs `program` with `arguments`, whose --out file is `out`.
PausedRun RunPaused(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& out, Pause pause);

} // namespace driverhost::testing
