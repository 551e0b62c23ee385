// A count read back from a file, found independently of the run's own
// counting: the ramp in what the device received (up by one a frame, its
// wrap at the positive full scale) and the microphone's frame count (all
// the valid bits of its samples).
#pragma once

#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace driverhost::testing {

// The first channel's samples of a WAV file's frames, from `first` on: the
// valid bits of each (at the top of its container), read as unsigned.
inline std::vector<std::uint64_t> FirstChannel(const WavRead& wav, std::size_t first = 0) {
    const std::size_t bytes = wav.bitsPerSample / 8u;
    const unsigned valid = wav.validBits != 0 ? wav.validBits : wav.bitsPerSample;
    std::vector<std::uint64_t> values;
    for (std::size_t at = first * wav.blockAlign;
         bytes != 0 && at + wav.blockAlign <= wav.data.size(); at += wav.blockAlign) {
        std::uint64_t sample = 0;
        for (std::size_t b = 0; b < bytes; ++b)
            sample |= std::uint64_t{wav.data[at + b]} << (8 * b);
        values.push_back(sample >> (wav.bitsPerSample - valid));
    }
    return values;
}

// The ranges of the counts in a file of `wav`'s samples.
inline std::uint64_t RampRange(const WavRead& wav) {
    return std::uint64_t{1} << ((wav.validBits != 0 ? wav.validBits : wav.bitsPerSample) - 1);
}
inline std::uint64_t CountRange(const WavRead& wav) { return RampRange(wav) * 2; }

// How a count went: the frames it skipped past the highest value reached,
// and those not above it, each step read the nearest way round the count's
// `range`; a step of a quarter of it or more could be read either way and
// is counted `unclear` instead. With `silence`, zeros carry no count and
// are passed over, but for the zero that follows the count's top.
struct Walked {
    std::uint64_t skipped = 0;
    std::uint64_t repeated = 0;
    std::uint64_t unclear = 0;
};

inline Walked Walk(const std::vector<std::uint64_t>& values, std::uint64_t range,
                   bool silence = false) {
    Walked walked;
    const std::uint64_t mask = range - 1;
    std::int64_t highest = -1, unwrapped = 0;
    bool first = true;
    std::uint64_t last = 0;
    for (std::uint64_t value : values) {
        value &= mask;
        if (silence && value == 0 && (first || last != mask)) continue;
        if (!first) {
            const std::uint64_t forward = (value - last) & mask;
            const auto step = forward < range / 2 ? static_cast<std::int64_t>(forward)
                                                  : -static_cast<std::int64_t>(range - forward);
            if (forward >= range / 4 && range - forward >= range / 4) ++walked.unclear;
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

// The ramp in the device's file past the run's `delay`, and the
// microphone's count in its file, each step read beyond doubt.
inline Walked WalkRamp(const WavRead& wav, std::int64_t delay) {
    EXPECT_GE(delay, 0);
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(delay, 0)) + 1;
    const Walked walked = Walk(FirstChannel(wav, first), RampRange(wav));
    EXPECT_EQ(walked.unclear, 0u) << "the ramp";
    return walked;
}
inline Walked WalkCount(const WavRead& wav) {
    const Walked walked = Walk(FirstChannel(wav), CountRange(wav), true);
    EXPECT_EQ(walked.unclear, 0u) << "the microphone's count";
    return walked;
}

} // namespace driverhost::testing
