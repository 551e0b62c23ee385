#include "tools/driver-host/host_program.h"

#include "platform/io/contained_file.h"
#include "tools/driver-host/host_main.h"
#include "tools/driver-host/run_interruption.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace driverhost {
namespace {

// Which of descriptors 0, 1 and 2 were closed; each is open on /dev/null
// after it.
std::array<bool, 3> OpenClosedStandardDescriptors() {
    std::array<bool, 3> closed{};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        closed[descriptor] = true;
        // The lowest free descriptor is this one: those below are open.
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
    return closed;
}

// A write to a pipe nobody reads fails with its reason instead of ending
// the program; the disposition before comes back after.
class BrokenPipeIgnored {
public:
    BrokenPipeIgnored() : m_before(std::signal(SIGPIPE, SIG_IGN)) {}
    ~BrokenPipeIgnored() { std::signal(SIGPIPE, m_before); }
    BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
    BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

private:
    void (*m_before)(int);
};

// All of the text to the descriptor, then a close of a copy of it, which
// brings up an error the system held back (a network file system's);
// false with the system's reason when any of it fails.
bool WriteAll(int descriptor, const char* text, std::size_t size, int& error) {
    if (!io::writeAll(descriptor, std::string_view(text, size))) {
        error = errno;
        return false;
    }
    const int copy = ::dup(descriptor);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

} // namespace

int driverHostProgram(const std::vector<std::string>& arguments, const RunHooks& hooks) {
    const std::array<bool, 3> closed = OpenClosedStandardDescriptors();
    const InterruptionSignals signals;
    const BrokenPipeIgnored brokenPipe;
    // The report is kept until the run is over, then written at once, so
    // that whether it reached standard output is known, with the reason.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* report = ::open_memstream(&buffer, &size);
    if (report == nullptr) {
        std::fprintf(stderr, "driver-host: no memory for the report (%s)\n", std::strerror(errno));
        return exitLost;
    }
    int status = driverHostMain(arguments, report, stderr, std::nullopt, hooks);
    const bool kept = std::fclose(report) == 0;
    const std::unique_ptr<char, FreeText> text(buffer);
    if (!kept) {
        std::fprintf(stderr, "driver-host: no memory for the report\n");
        return exitLost;
    }
    if (size == 0) return status; // a refusal prints on standard error only
    int error = 0;
    const char* why = nullptr;
    if (closed[STDOUT_FILENO])
        why = "standard output is closed";
    else if (!WriteAll(STDOUT_FILENO, text.get(), size, error))
        why = std::strerror(error);
    if (why == nullptr) return status;
    // The report finds its way out on standard error. A run cut short keeps
    // the signal's status (Ctrl-C on a pipeline ends its reader too); any
    // other fails for the report it could not deliver.
    std::fprintf(stderr,
                 "driver-host: the report could not be written to standard output (%s); it "
                 "follows here\n",
                 why);
    std::fflush(stderr);
    (void)io::writeAll(STDERR_FILENO, std::string_view(text.get(), size));
    return status > exitSignalled ? status : exitLost;
}

} // namespace driverhost
