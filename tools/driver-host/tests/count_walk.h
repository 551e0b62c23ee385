// A count read back from a file, found independently of the run's own
// counting: the ramp in what the device received (it counts up by one a
// frame, 15 bits at full scale) and the microphone's frame count (16 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace driverhost::testing {

// The first channel's 16-bit samples of a file's frames, from `first` on.
inline std::vector<std::uint16_t> FirstChannel(const std::vector<std::uint8_t>& data,
                                               std::size_t frameBytes, std::size_t first = 0) {
    std::vector<std::uint16_t> values;
    for (std::size_t at = first * frameBytes; at + frameBytes <= data.size(); at += frameBytes)
        values.push_back(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8));
    return values;
}

// How a count went: the frames it skipped past the highest value reached,
// and those not above it, each step read as the nearest way round the
// count's `range` (which holds where no gap reaches half of it). With
// `silence`, zeros carry no count and are passed over, but for the zero
// that follows the count's top: the count's own.
struct Walked {
    std::uint64_t skipped = 0;
    std::uint64_t repeated = 0;
};

inline Walked Walk(const std::vector<std::uint16_t>& values, std::int64_t range,
                   bool silence = false) {
    Walked walked;
    std::int64_t highest = -1, unwrapped = 0;
    bool first = true;
    std::uint16_t last = 0;
    for (const std::uint16_t value : values) {
        if (silence && value == 0 && (first || last != range - 1)) continue;
        if (!first) {
            std::int64_t step = (value - last + range) % range;
            if (step >= range / 2) step -= range;
            unwrapped += step;
        }
        first = false;
        last = value;
        if (unwrapped <= highest) {
            ++walked.repeated;
            continue;
        }
        if (highest >= 0) walked.skipped += static_cast<std::uint64_t>(unwrapped - highest - 1);
        highest = unwrapped;
    }
    return walked;
}

// The ramp's range at 16 bits, and the microphone's count's.
inline constexpr std::int64_t rampRange = 32768;
inline constexpr std::int64_t countRange = 65536;

} // namespace driverhost::testing
