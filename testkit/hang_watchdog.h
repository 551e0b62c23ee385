// Ends the test program when a scope it guards has not ended within its
// time: a test of something that must never hang fails (names what hung and
// aborts) instead of hanging the run. A guard against a hang only, never a
// measure of speed: give it many times what the work takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testkit {

class HangWatchdog {
public:
    HangWatchdog(std::string what, std::chrono::seconds patience)
        : m_what(std::move(what)), m_thread([this, patience] { watch(patience); }) {}
    ~HangWatchdog() {
        {
            const std::lock_guard guard(m_lock);
            m_ended = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    void watch(std::chrono::seconds patience) {
        std::unique_lock guard(m_lock);
        if (m_wake.wait_for(guard, patience, [this] { return m_ended; })) return;
        std::fprintf(stderr, "hung: %s did not end within %lld s\n", m_what.c_str(),
                     static_cast<long long>(patience.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::thread m_thread; // last: it reads the members above
};

} // namespace testkit
