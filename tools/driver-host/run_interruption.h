// SIGINT, SIGTERM and SIGHUP (the terminal closed) end a run as its end
// would: the handler only notes the signal, and the run's loop sees it
// between its steps (every 10 ms of the lockstep, every 100 ms of the real
// clock), stops playing, closes the
// streams, finishes the files, removes the device and reports. The handler
// is taken back once it has run, so a second signal ends the program at
// once, as the user who sends it asks.
#pragma once

namespace driverhost {

// While it lives, SIGINT, SIGTERM and SIGHUP are noted rather than ending the
// program; what was there before comes back when it goes. One at a time.
class InterruptionSignals {
public:
    InterruptionSignals();
    ~InterruptionSignals();
    InterruptionSignals(const InterruptionSignals&) = delete;
    InterruptionSignals& operator=(const InterruptionSignals&) = delete;
};

// The first signal noted since the signals were taken, or 0.
int InterruptingSignal();

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for another.
const char* SignalName(int signal);

} // namespace driverhost
