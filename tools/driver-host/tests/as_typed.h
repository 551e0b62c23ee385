// The program run as a user types it, in-process through its main path:
// the arguments after `scripts/run` on a line of the README, with the
// options the script puts before them, and what the run printed, exited
// with and wrote.
#pragma once

#include "tools/driver-host/host_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace driverhost::testing {

// A text file's whole text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// The arguments after `scripts/run` on each line of the text that runs it
// (an indented line starting with it), its comment left off; lines that
// play nothing (`--list`, `--help`, `panel`) are left out.
std::vector<std::vector<std::string>> RunLines(const std::string& text);

// The options scripts/run puts before the user's when it plays: the words of
// its longest `exec` of driver-host before "$@", each file it names
// ("$root/build/x.wav") placed in `folder` under its own name.
std::vector<std::string> ScriptOptions(const std::string& script,
                                       const std::filesystem::path& folder);

// What a run printed and exited with.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};
// Through the program's main path, its output in files of `folder`; the
// host late on purpose when a stall is given, and what the hooks change.
Ran RunMain(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
            std::optional<Stall> stall = std::nullopt, const RunHooks& hooks = {});

// The number after `label` on the first line of the report that starts
// with it ("frames 96480"); nothing when no line does.
std::optional<double> ReportFigure(const std::string& report, const std::string& label);

// The value given to an option in the arguments (--name VALUE or
// --name=VALUE), the last one given; nothing when it is not given.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments,
                                       const std::string& name);

} // namespace driverhost::testing
