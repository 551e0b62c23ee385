// The level of what the device received against what the host sent, window
// by window as the frames pass, and the steps in it: how the host sees,
// from outside the driver, a device's processing cut or silence the stream.
// Only the last few windows' frames are held, so the finder's memory does
// not grow with the run's length.
#pragma once

#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/wav_file.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace driverhost {

// A gain this far down or further is silence.
inline constexpr double silentDb = -120;

struct LevelStep {
    std::uint64_t window = 0; // the first that left the level before
    std::uint64_t frame = 0;  // of the device's stream, the first at the new level
    double before = 0;        // dB, the level it left
    double after = 0;         // dB, the level it settled at
};

// The gain in dB, at least silentDb, of each window of a millisecond of the
// device's stream (counted from the stream's first frame) against the
// signal sent `delay` frames before: the energy of all channels received
// over that of all channels sent; a window in which nothing was sent holds
// no gain. The level is the median of the first ten windows that hold one;
// a step is a window more than 1 dB from the level, after which the level
// settles (its next ten windows but one within 1 dB of each other, at a
// level more than 1 dB from the one before), placed at the frame that
// splits the frames' energies best into the two levels (least squares).
class LevelStepFinder {
public:
    LevelStepFinder(const Playing& playing, const WavFormat& device, std::int64_t delay);
    // The stream's next whole frames, from its frame `delay` (the signal's
    // first) on.
    void add(std::span<const std::uint8_t> frames);

    std::uint32_t window() const { return m_window; }
    // The level as the stream began (none before ten windows held one).
    std::optional<double> firstLevel() const { return m_first; }
    // In the order they came. The steps are capped (a stream that steps
    // every few milliseconds is noise, not a device's change).
    const std::vector<LevelStep>& steps() const { return m_steps; }

private:
    struct Energies {
        double received = 0;
        double sent = 0;
    };
    void closeWindow();
    void look();
    std::uint64_t stepFrame(std::uint64_t window, double before, double after) const;

    WavFormat m_device;
    PinFormat m_sentFormat;
    SignalSource m_source;
    std::vector<std::uint8_t> m_sent; // the signal's frames for a piece
    std::uint32_t m_window = 1;       // frames
    std::uint64_t m_frame = 0;        // the next frame of the stream
    Energies m_sum;                   // of the window being filled
    // Each frame's energies, from the first of the window before the
    // oldest gain held on.
    std::deque<Energies> m_frames;
    std::uint64_t m_framesFrom = 0;
    // The last windows' gains, the oldest first: enough to judge a step.
    std::deque<std::optional<double>> m_gains;
    std::uint64_t m_gainsFrom = 0; // the window of the oldest
    std::vector<double> m_firstGains;
    std::optional<double> m_first;
    double m_level = 0;
    std::vector<LevelStep> m_steps;
};

} // namespace driverhost
