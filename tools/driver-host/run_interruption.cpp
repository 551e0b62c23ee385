#include "tools/driver-host/run_interruption.h"

#include <atomic>
#include <csignal>

namespace driverhost {
namespace {

// Written by the handler, read by the run: a lock-free atomic is safe in both.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int taken[] = {SIGINT, SIGTERM};
struct sigaction before[2];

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
    for (int i = 0; i < 2; ++i) sigaction(taken[i], &action, &before[i]);
}

InterruptionSignals::~InterruptionSignals() {
    for (int i = 0; i < 2; ++i) sigaction(taken[i], &before[i], nullptr);
}

int InterruptingSignal() { return noted.load(); }

const char* SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "a signal";
}

} // namespace driverhost
