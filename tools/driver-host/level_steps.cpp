#include "tools/driver-host/level_steps.h"

#include "tools/driver-host/pcm_sample.h"
#include "tools/driver-host/signal_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace driverhost {
namespace {

constexpr double stepDb = 1;
// The windows after a step's first that must agree, the one right after it
// left out (a step inside a window spreads over two).
constexpr std::size_t settleFrom = 2;
constexpr std::size_t settleTo = 12;

double FrameEnergy(const std::uint8_t* frame, std::uint32_t channels, std::uint32_t bytes) {
    double energy = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const double value = SampleFraction(frame + c * bytes, bytes);
        energy += value * value;
    }
    return energy;
}

// Calls `each` (frame, energy received, energy sent) for each frame of
// [first, end) of the device's stream, the signal sent `delay` frames
// before it (0 before the signal). The signal's frames are made from its
// start on, as the source plays them.
template <class Each>
void ForEachFrame(std::span<const std::uint8_t> stream, const WavFormat& device,
                  const Playing& playing, std::int64_t delay, std::size_t first, std::size_t end,
                  Each each) {
    const std::uint32_t bytes = device.bytesPerSample;
    const std::uint32_t frameBytes = std::uint32_t{device.channels} * bytes;
    const std::uint32_t sentBytes = playing.format.container / 8u;
    const std::uint32_t sentFrameBytes = std::uint32_t{playing.format.channels} * sentBytes;
    end = std::min(end, stream.size() / frameBytes);
    const auto received = [&](std::size_t f) {
        return FrameEnergy(stream.data() + f * frameBytes, device.channels, bytes);
    };
    const auto signal = static_cast<std::size_t>(delay);
    for (std::size_t f = first; f < std::min(end, signal); ++f) each(f, received(f), 0.0);
    SignalSource source(playing);
    constexpr std::uint32_t chunkFrames = 1024;
    std::vector<std::uint8_t> chunk(std::size_t{chunkFrames} * sentFrameBytes);
    for (std::size_t f = signal; f < end; f += chunkFrames) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(chunkFrames, end - f));
        source.fill(chunk.data(), count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (f + i >= first)
                each(f + i, received(f + i),
                     FrameEnergy(chunk.data() + i * sentFrameBytes, playing.format.channels,
                                 sentBytes));
    }
}

bool Measurable(std::span<const std::uint8_t> stream, const WavFormat& device,
                const Playing& playing, std::int64_t delay) {
    const std::uint32_t sentBytes = playing.format.container / 8u;
    return delay >= 0 && device.channels != 0 && device.bytesPerSample != 0 &&
           device.bytesPerSample <= 8 && playing.format.channels != 0 && sentBytes != 0 &&
           sentBytes <= 8 && !stream.empty();
}

} // namespace

std::vector<std::optional<double>> WindowGains(std::span<const std::uint8_t> stream,
                                               const WavFormat& device, const Playing& playing,
                                               std::int64_t delay, std::uint32_t window) {
    if (window == 0 || !Measurable(stream, device, playing, delay)) return {};
    const std::size_t frames =
        stream.size() / (std::uint32_t{device.channels} * device.bytesPerSample);
    std::vector<double> received((frames + window - 1) / window), sent(received.size());
    ForEachFrame(stream, device, playing, delay, 0, frames,
                 [&](std::size_t f, double in, double out) {
                     received[f / window] += in;
                     sent[f / window] += out;
                 });
    // Below this a window was as good as silent as sent (-90 dBFS on average).
    const double least = 1e-9 * window;
    std::vector<std::optional<double>> gains(received.size());
    for (std::size_t w = 0; w < gains.size(); ++w) {
        if (sent[w] <= least) continue;
        const double ratio = received[w] / sent[w];
        gains[w] = ratio <= 0 ? silentDb : std::max(silentDb, 10 * std::log10(ratio));
    }
    return gains;
}

std::optional<double> MedianGain(std::span<const std::optional<double>> gains, std::size_t first,
                                 std::size_t end) {
    std::vector<double> held;
    for (std::size_t w = first; w < std::min(end, gains.size()); ++w)
        if (gains[w]) held.push_back(*gains[w]);
    if (held.empty()) return std::nullopt;
    const auto middle = held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2);
    std::nth_element(held.begin(), middle, held.end());
    return *middle;
}

std::optional<LevelStep> FindLevelStep(std::span<const std::optional<double>> gains,
                                       std::size_t first, std::size_t end, double before) {
    for (std::size_t w = first; w < std::min(end, gains.size()); ++w) {
        if (!gains[w] || std::fabs(*gains[w] - before) <= stepDb) continue;
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        std::size_t held = 0;
        for (std::size_t s = w + settleFrom; s < std::min(w + settleTo, gains.size()); ++s) {
            if (!gains[s]) continue;
            lowest = std::min(lowest, *gains[s]);
            highest = std::max(highest, *gains[s]);
            ++held;
        }
        const std::optional<double> after = MedianGain(gains, w + settleFrom, w + settleTo);
        if (held == settleTo - settleFrom && highest - lowest <= stepDb &&
            std::fabs(*after - before) > stepDb)
            return LevelStep{w, *after};
    }
    return std::nullopt;
}

std::size_t StepFrame(std::span<const std::uint8_t> stream, const WavFormat& device,
                      const Playing& playing, std::int64_t delay, std::size_t first,
                      std::size_t end, double beforeDb, double afterDb) {
    if (!Measurable(stream, device, playing, delay)) return first;
    std::vector<double> received, sent;
    ForEachFrame(stream, device, playing, delay, first, end,
                 [&](std::size_t, double in, double out) {
                     received.push_back(in);
                     sent.push_back(out);
                 });
    const double before = std::pow(10, beforeDb / 10), after = std::pow(10, afterDb / 10);
    const auto misfit = [&received, &sent](std::size_t f, double gain) {
        const double error = received[f] - gain * sent[f];
        return error * error;
    };
    // The split's error with every frame on the level after, then moved
    // frame by frame to the level before.
    double error = 0;
    for (std::size_t f = 0; f < received.size(); ++f) error += misfit(f, after);
    double least = error;
    std::size_t best = 0;
    for (std::size_t f = 0; f < received.size(); ++f) {
        error += misfit(f, before) - misfit(f, after);
        if (error < least) {
            least = error;
            best = f + 1;
        }
    }
    return first + best;
}

} // namespace driverhost
