// What each input channel's burst (Signal::channels) became in the two ears
// of a stereo device: its level in each, against the burst as it was sent,
// and the interaural delay, the lag at which the two ears' signals over the
// burst are most alike; and the sine's level in each of the device's
// channels.
#pragma once

#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace driverhost {

struct EarLevels {
    std::uint16_t channel = 0;
    double leftDb = 0; // -infinity when nothing reached the ear
    double rightDb = 0;
    // Frames by which the right ear lags the left (positive: the left ear
    // hears it first); none when an ear heard nothing.
    std::optional<std::int32_t> interauralFrames;
};

// Each channel's first burst, sought `delay` frames after it was sent; a
// burst the stream does not hold whole is left out, and a device that is
// not stereo gives none.
std::vector<EarLevels> MeasureChannelBursts(std::span<const std::uint8_t> stream,
                                            const WavFormat& device, const Playing& playing,
                                            std::int64_t delay);

// The sine's peak in each of the device's channels, in dB of full scale
// (its RMS over whole periods of the tone from `delay` on, and 3.01 dB);
// -infinity for a silent channel, none when the signal never reached the
// device or no whole period of it did.
std::vector<double> MeasureSineLevels(std::span<const std::uint8_t> stream, const WavFormat& device,
                                      std::int64_t delay);

// The same, fed the stream from the signal's first frame on, a piece of
// whole frames at a time.
class SineLevelMeter {
public:
    explicit SineLevelMeter(const WavFormat& device);
    void add(std::span<const std::uint8_t> frames);
    std::vector<double> levels() const;

private:
    WavFormat m_device;
    std::uint64_t m_period; // frames of 10 ms: whole periods of the tone
    std::uint64_t m_frames = 0;
    std::vector<double> m_sums;  // each channel's energy so far
    std::vector<double> m_whole; // as it was after the last whole periods
    std::uint64_t m_wholeFrames = 0;
};

} // namespace driverhost
