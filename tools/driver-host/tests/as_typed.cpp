/*
 * Lets tests run driver-host as the README and scripts/run would. RunLines picks the argument
 * lists off the README's indented lines, and ScriptOptions recovers the options the script puts
 * first. RunMain calls driverHostMain in-process with stdout and stderr sent to files in the
 * folder, then reads them back. ReportFigure and OptionValue pick single values out of the printed
 * report and the arguments.
 */
#include "tools/driver-host/tests/as_typed.h"

#include "platform/io/registry.h"
#include "tools/driver-host/host_main.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace driverhost::testing {
namespace {

// Splits on whitespace only: quotes stay part of a word, so a quoted path with spaces becomes
// several words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// The lines of a shell script with each `\` continuation joined to its line.
std::vector<std::string> JoinedLines(const std::string& script) {
    std::vector<std::string> lines;
    std::string joined;
    std::istringstream stream(script);
    for (std::string line; std::getline(stream, line);) {
        // A trailing backslash is replaced by a space and the next line is appended. A
        // continuation on the last line is still kept by the flush after the loop.
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        lines.push_back(joined + line);
        joined.clear();
    }
    if (!joined.empty()) lines.push_back(joined);
    return lines;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

std::string ReadText(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::vector<std::string>> RunLines(const std::string& text) {
    const std::string command = "scripts/run";
    std::vector<std::vector<std::string>> runs;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Four leading spaces mark a code-block line; the command may sit deeper, because only the
        // first non-space text is compared.
        if (line.rfind("    ", 0) != 0) continue; // not a line of a code block
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, command.size(), command) != 0)
            continue;
        std::string rest = line.substr(start + command.size());
        if (!rest.empty() && rest.front() != ' ') continue; // scripts/run-something
        // Everything from the first " #" on is dropped, while a # inside a word is kept.
        rest = rest.substr(0, rest.find(" #"));
        const std::vector<std::string> words = Words(rest);
        const bool playsNothing = (!words.empty() && words.front() == "panel") ||
                                  std::any_of(words.begin(), words.end(), [](const std::string& w) {
                                      return w == "--list" || w == "--help";
                                  });
        if (!playsNothing) runs.push_back(words);
    }
    return runs;
}

std::vector<std::string> ScriptOptions(const std::string& script,
                                       const std::filesystem::path& folder) {
    const std::string program = "\"$build/tools/driver-host/driver-host\"";
    std::vector<std::string> longest;
    for (const std::string& line : JoinedLines(script)) {
        std::vector<std::string> words = Words(line);
        const auto exec = std::find(words.begin(), words.end(), "exec");
        if (exec == words.end() || exec + 1 == words.end() || *(exec + 1) != program) continue;
        // The options run from after the program up to "$@", or to the end of the line when it is
        // missing. Only a strictly longer list replaces the kept one, so the first of equal length
        // stays.
        std::vector<std::string> options(exec + 2, std::find(exec + 2, words.end(), "\"$@\""));
        if (options.size() > longest.size()) longest = options;
    }
    for (std::string& word : longest)
        if (word.rfind("\"$", 0) == 0) {
            // Drops the first and last characters, the quotes, and keeps only the file name:
            // "$build/out.wav" becomes out.wav in folder.
            std::string path = word.substr(1, word.size() - 2);
            word = (folder / std::filesystem::path(path).filename()).string();
        }
    return longest;
}

Ran RunMain(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
            std::optional<Stall> stall, const RunHooks& hooks) {
    // Each run starts from an empty registry, as a program does (the list
    // gives each device one of its own).
    std::optional<io::Registry> registry;
    if (std::find(arguments.begin(), arguments.end(), "--list") == arguments.end())
        registry.emplace();
    const std::filesystem::path outPath = folder / "stdout.txt", errPath = folder / "stderr.txt";
    Ran ran;
    {
        const File out(std::fopen(outPath.c_str(), "w"));
        const File err(std::fopen(errPath.c_str(), "w"));
        if (!out || !err) return ran;
        ran.status = driverHostMain(arguments, out.get(), err.get(), stall, hooks);
    }
    ran.out = ReadText(outPath);
    ran.err = ReadText(errPath);
    return ran;
}

std::optional<double> ReportFigure(const std::string& report, const std::string& label) {
    std::istringstream stream(report);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind(label + " ", 0) == 0)
            return std::strtod(line.c_str() + label.size(), nullptr);
    return std::nullopt;
}

std::optional<std::string> OptionValue(const std::vector<std::string>& arguments,
                                       const std::string& name) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Every match overwrites value, so the last one given wins; a bare name at the end with
        // nothing after it is ignored.
        if (arguments[i] == name && i + 1 < arguments.size()) value = arguments[i + 1];
        if (arguments[i].rfind(name + "=", 0) == 0) value = arguments[i].substr(name.size() + 1);
    }
    return value;
}

} // namespace driverhost::testing
