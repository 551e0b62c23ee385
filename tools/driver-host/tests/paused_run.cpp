/*
 * Starts the program in a child process with its standard output and error piped back, and two
 * threads drain those pipes while the parent waits. The parent polls the --out file until it grows
 * past the 44-byte WAV header, waits `pause.at`, stops the child with SIGSTOP, waits
 * `pause.length` and resumes it with SIGCONT. Once waitpid reaps the child, the threads are joined
 * and the exit status is kept only for a normal exit. PausedRun::figure then reads single numbers
 * out of the captured output.
 */
#include "tools/driver-host/tests/paused_run.h"

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace driverhost::testing {
namespace {

// Everything the descriptor gives until its end.
std::string ReadAll(int descriptor) {
    // The loop ends when read returns 0 at end of input or -1 on an error, and whatever arrived
    // before an error is kept.
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

} // namespace

// Takes the first line that starts with the name and a space, and parses what follows: "underruns
// 3" gives 3. std::stoll throws when that rest is not a number.
std::optional<long long> PausedRun::figure(const std::string& name) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    return std::nullopt;
}

PausedRun RunPaused(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& out, Pause pause) {
    PausedRun run;
    int outPipe[2];
    int errPipe[2];
    // On a pipe failure, the run comes back as constructed: status -1 and paused false.
    if (pipe(outPipe) != 0) return run;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    // argv holds pointers into the strings of `words`, so `words` must stay alive and unchanged
    // until execv.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        execv(argv[0], argv.data());
        // This runs only if execv failed; _exit leaves the forked copy of the parent's exit
        // handlers and buffers untouched.
        _exit(127);
    }
    // The parent closes its write ends so the readers see end of input once the child's ends
    // close; if fork failed, they see it at once.
    close(outPipe[1]);
    close(errPipe[1]);
    // Read as it comes, so that a long report never fills a pipe.
    std::thread readOut([&run, &outPipe] { run.out = ReadAll(outPipe[0]); });
    std::thread readErr([&run, &errPipe] { run.err = ReadAll(errPipe[0]); });
    if (child > 0) {
        // The play has begun once frames follow the file's header; a hang
        // guard that a passing run never nears.
        using Clock = std::chrono::steady_clock;
        // If the file never grows past the header, the pause still happens after 30 s.
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        std::error_code error;
        while (Clock::now() < giveUp && (!std::filesystem::exists(out, error) ||
                                         std::filesystem::file_size(out, error) <= 44))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(pause.at);
        run.paused = kill(child, SIGSTOP) == 0;
        std::this_thread::sleep_for(pause.length);
        kill(child, SIGCONT);
    }
    int status = 0;
    // `ended` is true only when waitpid reaped this child.
    const bool ended = child > 0 && waitpid(child, &status, 0) == child;
    readOut.join();
    readErr.join();
    close(outPipe[0]);
    close(errPipe[0]);
    // A child killed by a signal leaves status at -1.
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

} // namespace driverhost::testing
