// The level of what the device received against what the host sent, window
// by window, and the steps in it: how the host sees, from outside the
// driver, a device's processing cut or silence the stream.
#pragma once

#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/wav_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace driverhost {

// A gain this far down or further is silence.
inline constexpr double silentDb = -120;

// The gain in dB, at least silentDb, of each window of `window` frames of
// the device's stream against the signal sent `delay` frames before: the
// energy of all channels received over that of all channels sent. Empty
// when the signal never reached the device; a window in which nothing was
// sent holds no gain.
std::vector<std::optional<double>> WindowGains(std::span<const std::uint8_t> stream,
                                               const WavFormat& device, const Playing& playing,
                                               std::int64_t delay, std::uint32_t window);

struct LevelStep {
    std::size_t window = 0; // the first that left the level before
    double after = 0;       // dB, the level it settled at
};

// The median of the gains of windows [first, end) that hold one.
std::optional<double> MedianGain(std::span<const std::optional<double>> gains, std::size_t first,
                                 std::size_t end);

// The first window of [first, end) whose gain lies more than 1 dB from
// `before` and after which the level settles, its next ten windows but one
// within 1 dB of each other, at a level more than 1 dB from `before`.
std::optional<LevelStep> FindLevelStep(std::span<const std::optional<double>> gains,
                                       std::size_t first, std::size_t end, double before);

// The frame of [first, end) at which the level went from `beforeDb` to
// `afterDb`: the one that splits the frames' energies, received against
// sent, best into the two levels (least squares).
std::size_t StepFrame(std::span<const std::uint8_t> stream, const WavFormat& device,
                      const Playing& playing, std::int64_t delay, std::size_t first,
                      std::size_t end, double beforeDb, double afterDb);

} // namespace driverhost
