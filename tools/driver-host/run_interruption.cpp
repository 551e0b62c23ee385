#include "tools/driver-host/run_interruption.h"

#include <atomic>
#include <csignal>

namespace driverhost {
namespace {

// Written by the handler, read by the run: a lock-free atomic is safe in both.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The signals that end a run as its end would: Ctrl-C, a request to end,
// and the terminal closed.
constexpr int taken[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int takenCount = sizeof taken / sizeof taken[0];
struct sigaction before[takenCount];

extern "C" void Note(int signal) {
    int none = 0;
    noted.compare_exchange_strong(none, signal);
}

} // namespace

InterruptionSignals::InterruptionSignals() {
    noted = 0;
    struct sigaction action {};
    action.sa_handler = Note;
    sigemptyset(&action.sa_mask);
    // Taken back once it has run; system calls it interrupts go on.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int i = 0; i < takenCount; ++i) sigaction(taken[i], &action, &before[i]);
}

InterruptionSignals::~InterruptionSignals() {
    for (int i = 0; i < takenCount; ++i) sigaction(taken[i], &before[i], nullptr);
}

int InterruptingSignal() { return noted.load(); }

const char* SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGHUP) return "SIGHUP";
    return "a signal";
}

} // namespace driverhost
