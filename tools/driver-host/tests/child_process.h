// The program in a process of its own, as a shell starts it: the binary
// built beside the tests with its standard descriptors set up as a user may
// leave them (a file, closed, /dev/full, a pipe nobody reads), or this
// test's own copy of the program's whole body in a child, for the hooks
// that place a signal at a moment of the run. The outputs land in files of
// a folder, with the exit status.
#pragma once

#include "tools/driver-host/host_program.h"
#include "tools/driver-host/tests/as_typed.h"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace driverhost::testing {

// What a standard descriptor of the child is.
enum class Stream {
    file,       // a file of the folder: stdout.txt, stderr.txt
    closed,     // left closed
    full,       // /dev/full: every write fails for want of room
    brokenPipe, // a pipe whose reading end is already closed
};

// The exit status; minus the signal's number when a signal ended the
// process (which a shell would show as 128 and the number: told apart here
// from a program that exits with that status itself).
inline int ExitStatus(int waited) {
    if (WIFEXITED(waited)) return WEXITSTATUS(waited);
    if (WIFSIGNALED(waited)) return -WTERMSIG(waited);
    return -1000;
}

// What the process printed, once it has ended, and its status.
inline Ran WaitProgram(pid_t child, const std::filesystem::path& folder) {
    Ran ran;
    int waited = 0;
    if (child <= 0 || ::waitpid(child, &waited, 0) != child) return ran;
    ran.status = ExitStatus(waited);
    ran.out = ReadText(folder / "stdout.txt");
    ran.err = ReadText(folder / "stderr.txt");
    return ran;
}

// The built program started with `arguments`, standard input closed when
// asked; its process, or -1.
inline pid_t StartProgram(const std::vector<std::string>& arguments,
                          const std::filesystem::path& folder, Stream out = Stream::file,
                          Stream err = Stream::file, bool inputClosed = false) {
    const std::string outPath = (folder / "stdout.txt").string();
    const std::string errPath = (folder / "stderr.txt").string();
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    const auto set = [&](int descriptor, Stream stream, const std::string& path) {
        switch (stream) {
        case Stream::file:
            posix_spawn_file_actions_addopen(&actions, descriptor, path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case Stream::closed:
            posix_spawn_file_actions_addclose(&actions, descriptor);
            break;
        case Stream::full:
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/full", O_WRONLY, 0);
            break;
        case Stream::brokenPipe:
            if (pipe[1] < 0 && ::pipe2(pipe, O_CLOEXEC) == 0) ::close(pipe[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe[1], descriptor);
            break;
        }
    };
    if (inputClosed) posix_spawn_file_actions_addclose(&actions, 0);
    set(1, out, outPath);
    set(2, err, errPath);
    std::vector<std::string> words = {DRIVER_HOST_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, DRIVER_HOST_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe[1] >= 0) ::close(pipe[1]);
    return spawned == 0 ? child : -1;
}

// The built program run to its end.
inline Ran RunProgram(const std::vector<std::string>& arguments,
                      const std::filesystem::path& folder, Stream out = Stream::file,
                      Stream err = Stream::file, bool inputClosed = false) {
    return WaitProgram(StartProgram(arguments, folder, out, err, inputClosed), folder);
}

// The program's whole body (what main runs) in a child of this process,
// with the hooks given; its outputs in files of the folder, or standard
// error left closed. The test process must have no threads of its own when
// it forks.
inline Ran ForkProgram(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder, const RunHooks& hooks,
                       Stream err = Stream::file) {
    const std::string outPath = (folder / "stdout.txt").string();
    const std::string errPath = (folder / "stderr.txt").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || error < 0 || ::dup2(out, 1) != 1 || ::dup2(error, 2) != 2) ::_exit(99);
        ::close(out);
        ::close(error);
        if (err == Stream::closed) ::close(2);
        ::_exit(driverHostProgram(arguments, hooks));
    }
    return WaitProgram(child, folder);
}

} // namespace driverhost::testing
