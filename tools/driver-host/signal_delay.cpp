/*
 * Finds where the signal starts in the device's stream. The constructor renders the signal's first
 * millisecond plus one frame and takes a quarter of its first channel's peak as the level, and the
 * frame where the signal itself first reaches that level as the lead. add then scans each piece
 * for the first frame at that level, counting frames across pieces so the index belongs to the
 * whole stream. SignalDelay does the same over a single span.
 */
#include "tools/driver-host/signal_delay.h"

#include "tools/driver-host/pcm_sample.h"
#include "tools/driver-host/signal_source.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace driverhost {
namespace {

double Magnitude(const std::uint8_t* at, std::uint32_t bytes) {
    return std::fabs(SampleFraction(at, bytes));
}

// The first frame whose first channel reaches the level; -1 when none does.
std::int64_t FirstReaching(std::span<const std::uint8_t> stream, std::uint32_t frameBytes,
                           std::uint32_t sampleBytes, double level) {
    // An empty frame, an empty sample or one wider than eight bytes finds nothing, and so does a
    // stream shorter than one frame.
    if (frameBytes == 0 || sampleBytes == 0 || sampleBytes > 8) return -1;
    for (std::size_t at = 0; at + frameBytes <= stream.size(); at += frameBytes)
        if (Magnitude(stream.data() + at, sampleBytes) >= level)
            return static_cast<std::int64_t>(at / frameBytes);
    return -1;
}

} // namespace

SignalDelayFinder::SignalDelayFinder(const Playing& playing) {
    // One frame more than a millisecond: at 44100 Hz this is 44 + 1 = 45 frames.
    const std::uint32_t frames = playing.format.rate / 1000 + 1;
    const std::uint32_t sampleBytes = playing.format.container / 8u;
    const std::uint32_t frameBytes = std::uint32_t{playing.format.channels} * sampleBytes;
    std::vector<std::uint8_t> start(std::size_t{frames} * frameBytes);
    SignalSource(playing).fill(start.data(), frames);
    double largest = 0;
    for (std::uint32_t f = 0; f < frames; ++f)
        largest = std::max(largest, Magnitude(start.data() + f * frameBytes, sampleBytes));
    // A silent start leaves the level at 0, so add never looks and delay stays -1.
    if (largest == 0) return;
    m_level = largest / 4;
    m_lead = FirstReaching(start, frameBytes, sampleBytes, m_level);
}

void SignalDelayFinder::add(std::span<const std::uint8_t> stream, const WavFormat& device) {
    const std::uint32_t frameBytes = device.frameBytes();
    if (frameBytes == 0) return;
    // Only the first piece that reaches the level sets m_first; adding m_seen turns its index
    // within the piece into one within the stream.
    if (m_first < 0 && m_level > 0) {
        const std::int64_t first =
            FirstReaching(stream, frameBytes, device.bytesPerSample, m_level);
        if (first >= 0) m_first = m_seen + first;
    }
    // A partial frame at the end of a piece is not counted.
    m_seen += static_cast<std::int64_t>(stream.size() / frameBytes);
}

std::int64_t SignalDelay(std::span<const std::uint8_t> stream, const WavFormat& device,
                         const Playing& playing) {
    SignalDelayFinder finder(playing);
    finder.add(stream, device);
    return finder.delay();
}

} // namespace driverhost
