// The level of the 1 kHz test sine in a WAV file the device's stream was
// written to, as every driver-host test reads it: the RMS over whole periods
// (1 kHz has a whole number of frames in 10 ms at every rate), so every
// sample counts and no window is needed; the mean square of a sampled sine
// over whole periods is the sine's own, A^2/2, whatever its phase.
#pragma once

#include "tools/driver-host/pcm_sample.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace driverhost::testing {

// The frames of ten periods of the tone.
inline std::size_t SinePeriods(const WavRead& wav) { return wav.rate / 100; }

// The mean square of one channel over `count` frames from `first`, as
// fractions of full scale; 0 when the frames are not all there.
inline double MeanSquare(const WavRead& wav, std::uint32_t channel, std::size_t first,
                         std::size_t count) {
    const std::uint32_t bytes = wav.bitsPerSample / 8u;
    if (count == 0 || first + count > wav.frames() || channel >= wav.channels) return 0;
    double sum = 0;
    for (std::size_t f = first; f < first + count; ++f) {
        const double s =
            SampleFraction(wav.data.data() + f * wav.blockAlign + channel * bytes, bytes);
        sum += s * s;
    }
    return sum / static_cast<double>(count);
}

inline double PowerDb(double meanSquare) {
    return meanSquare <= 0 ? -std::numeric_limits<double>::infinity() : 10 * std::log10(meanSquare);
}

// The RMS level, in dB of full scale, of one channel from frame `first` to
// the last whole ten periods of the tone.
inline double SineRmsDb(const WavRead& wav, std::uint32_t channel, std::size_t first) {
    const std::size_t period = SinePeriods(wav);
    const std::size_t count =
        period != 0 && wav.frames() > first ? (wav.frames() - first) / period * period : 0;
    return PowerDb(MeanSquare(wav, channel, first, count));
}

// The RMS level of a sine peaking at `peak` (a fraction of full scale), in
// dB of full scale: -9.03 dB at -6.02 dBFS peak.
inline double SineRmsOfPeakDb(double peak) { return 20 * std::log10(peak / std::sqrt(2.0)); }

} // namespace driverhost::testing
