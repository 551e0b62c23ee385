// Where the played signal begins in what the device received, found as the
// frames pass.
#pragma once

#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
#include <span>

namespace driverhost {

// Frames of the device's stream (in the device's layout) before the
// signal's first frame. The signal is found where its first channel first
// reaches a quarter of the largest magnitude the signal has in its first
// millisecond, less the frames the signal itself takes to get there, so a
// filter's faint lead-in (the limiter's taps ring a frame early) does not
// count as the signal. -1 while the signal has not got there.
class SignalDelayFinder {
public:
    explicit SignalDelayFinder(const Playing& playing);
    // The next whole frames of the stream.
    void add(std::span<const std::uint8_t> stream, const WavFormat& device);
    std::int64_t delay() const {
        return m_first < 0 ? -1 : std::max<std::int64_t>(0, m_first - m_lead);
    }

private:
    double m_level = 0;        // 0: the signal never gets anywhere
    std::int64_t m_lead = 0;   // frames the signal takes to reach the level
    std::int64_t m_seen = 0;   // frames of the stream so far
    std::int64_t m_first = -1; // the first frame at the level
};

// The whole stream at once.
std::int64_t SignalDelay(std::span<const std::uint8_t> stream, const WavFormat& device,
                         const Playing& playing);

} // namespace driverhost
