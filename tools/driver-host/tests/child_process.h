// The program in a process of its own, as a shell starts it: the binary
// built beside the tests, or this test's own copy of the program's whole
// body (for the hooks that place a signal at a moment of the run), with its
// standard descriptors set up as a user may leave them (a file, closed,
// /dev/full, a pipe nobody reads). What it printed lands in files of a
// folder, and its report is read against the files the run wrote.
#pragma once

#include "tools/driver-host/host_program.h"
#include "tools/driver-host/tests/as_typed.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace driverhost::testing {

// What a standard descriptor of the child is.
enum class Stream {
    file,       // a file of the folder: stdout.txt, stderr.txt
    closed,     // left closed
    full,       // /dev/full: every write fails for want of room
    brokenPipe, // a pipe whose reading end is already closed
};
struct Streams {
    Stream out = Stream::file;
    Stream err = Stream::file;
    bool inputClosed = false;
};

// The terminal's signals as a shell leaves them for a job it starts in the
// foreground, whatever the tests were started with (a background job of a
// shell without job control ignores SIGINT and SIGQUIT).
inline void DefaultTerminalSignals() {
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) std::signal(signal, SIG_DFL);
}

// A child with its descriptors set up that exits with what `body` returns;
// its process, or -1. The test process must have no threads when it forks.
template <typename Body>
pid_t StartChild(const std::filesystem::path& folder, Streams streams, Body body) {
    const std::string out = (folder / "stdout.txt").string();
    const std::string err = (folder / "stderr.txt").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const pid_t child = ::fork();
    if (child != 0) return child;
    DefaultTerminalSignals();
    const auto set = [](int descriptor, Stream stream, const std::string& path) {
        int opened = -1;
        int ends[2] = {-1, -1};
        if (stream == Stream::closed) return true; // closed once the others are set
        if (stream == Stream::file)
            opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (stream == Stream::full) opened = ::open("/dev/full", O_WRONLY);
        if (stream == Stream::brokenPipe && ::pipe(ends) == 0 && ::close(ends[0]) == 0)
            opened = ends[1];
        return opened == descriptor ||
               (opened >= 0 && ::dup2(opened, descriptor) == descriptor && ::close(opened) == 0);
    };
    if (!set(1, streams.out, out) || !set(2, streams.err, err)) ::_exit(99);
    if (streams.out == Stream::closed) ::close(1);
    if (streams.err == Stream::closed) ::close(2);
    if (streams.inputClosed) ::close(0);
    ::_exit(body());
}

// The built program started with `arguments`.
inline pid_t StartProgram(const std::vector<std::string>& arguments,
                          const std::filesystem::path& folder, Streams streams = {}) {
    std::vector<std::string> words = {DRIVER_HOST_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return StartChild(folder, streams, [&argv] {
        ::execv(argv[0], argv.data());
        return 127;
    });
}

// The exit status, or minus the signal's number when a signal ended it
// (told apart from a program that exits with 128 and the number itself),
// and what the process printed.
inline Ran WaitProgram(pid_t child, const std::filesystem::path& folder) {
    Ran ran;
    int waited = 0;
    if (child <= 0 || ::waitpid(child, &waited, 0) != child) return ran;
    ran.status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -WTERMSIG(waited);
    ran.out = ReadText(folder / "stdout.txt");
    ran.err = ReadText(folder / "stderr.txt");
    return ran;
}

inline Ran RunProgram(const std::vector<std::string>& arguments,
                      const std::filesystem::path& folder, Streams streams = {}) {
    return WaitProgram(StartProgram(arguments, folder, streams), folder);
}

// The program's whole body (what main runs) in a child, with the hooks.
inline Ran ForkProgram(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder, const RunHooks& hooks,
                       Streams streams = {}) {
    return WaitProgram(
        StartChild(folder, streams, [&] { return driverHostProgram(arguments, hooks); }), folder);
}

// The seconds the report says the run played before the signal, or -1.
inline double CutShortAfter(const std::string& report, const std::string& signal) {
    const std::string label = "cut short by " + signal + " after ";
    const std::size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::stod(report.substr(at + label.size()));
}

// The files of a run as a reader finds them, against the report: each a
// whole WAV file, its header's sizes the file's, holding every frame the
// report counts; the device removed with nothing left behind.
inline void ExpectFilesAsReported(const Ran& ran, const std::string& out,
                                  const std::string& capture) {
    const auto wav = ReadWav(out);
    const auto microphone = ReadWav(capture);
    ASSERT_TRUE(wav && microphone) << ran.out << ran.err;
    EXPECT_EQ(static_cast<double>(wav->frames()), ReportFigure(ran.out, "frames"));
    EXPECT_EQ(static_cast<double>(microphone->frames()), ReportFigure(ran.out, "captured frames"));
    EXPECT_EQ(ReportFigure(ran.out, "pool blocks left"), 0.0) << ran.out;
}

// What a program ended at once (SIGKILL, SIGQUIT, a second SIGINT) leaves
// in the folder: every WAV file there opens, none empty, its header's sizes
// the file's; the frames of each, by name.
inline std::map<std::string, std::size_t>
ExpectEveryFileLeftOpens(const std::filesystem::path& folder) {
    std::map<std::string, std::size_t> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".wav") continue;
        const std::string name = entry.path().filename().string();
        EXPECT_GT(entry.file_size(), 0u) << name;
        const auto wav = ReadWav(entry.path());
        EXPECT_TRUE(wav) << name << ", " << entry.file_size() << " bytes";
        if (wav) frames[name] = wav->frames();
    }
    return frames;
}

} // namespace driverhost::testing
