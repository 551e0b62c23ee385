/*
 * Measures, in a device's received stream, how loud each input channel's noise burst arrived in
 * each ear of a stereo device, the lag between the ears, and the level of a sine in each device
 * channel. MeasureChannelBursts rebuilds each burst's sent energy from SignalSource::Noise and
 * compares each ear's energy over a window around the burst against it. SineLevelMeter sums
 * squares per channel and keeps a copy of the sums at each 10 ms boundary. MeasureSineLevels skips
 * `delay` frames and feeds the rest to one meter.
 */
#include "tools/driver-host/channel_levels.h"

#include "tools/driver-host/pcm_sample.h"
#include "tools/driver-host/signal_source.h"

#include <cmath>
#include <limits>

namespace driverhost {
namespace {

// Turns an energy ratio into dB; zero energy (a silent ear or channel) gives -infinity instead of
// taking the log of zero.
double Decibels(double energy, double reference) {
    return energy <= 0 ? -std::numeric_limits<double>::infinity()
                       : 10 * std::log10(energy / reference);
}

} // namespace

std::vector<EarLevels> MeasureChannelBursts(std::span<const std::uint8_t> stream,
                                            const WavFormat& device, const Playing& playing,
                                            std::int64_t delay) {
    std::vector<EarLevels> levels;
    const std::uint32_t bytes = device.bytesPerSample;
    // Only stereo devices with 1 to 4 byte samples are read; any other device, or a negative
    // delay, gives an empty result.
    if (device.channels != 2 || bytes == 0 || bytes > 4 || delay < 0) return levels;
    const std::size_t frames = stream.size() / (2u * bytes);
    const auto rate = static_cast<std::int64_t>(playing.format.rate);
    const auto slot = static_cast<std::int64_t>(std::llround(SignalSource::slotSeconds * rate));
    const auto burst = static_cast<std::int64_t>(std::llround(SignalSource::burstSeconds * rate));
    // The window reaches a little before the burst and on into its tail;
    // the delays searched stay within 1.5 ms either way.
    const std::int64_t before = rate / 200, after = rate / 40, lags = rate * 3 / 2000;
    for (std::uint16_t channel = 0; channel < playing.format.channels; ++channel) {
        const std::int64_t sent = channel * slot;
        const std::int64_t first = sent + delay - before;
        const std::int64_t end = sent + delay + burst + after;
        // At 48 kHz the window starts 240 frames early and ends 1200 late, and lags reaches 72
        // frames. Each channel's burst is sent one slot after the last, so once a window, widened
        // by the lag search, leaves the stream, every later one does too; hence break, not
        // continue.
        if (first - lags < 0 || static_cast<std::size_t>(end + lags) > frames) break;
        double reference = 0;
        // The reference is the burst's energy as sent, rebuilt from the noise at the same frame
        // indices, so 0 dB means the ear got the burst at its sent energy.
        for (std::int64_t f = sent; f < sent + burst; ++f) {
            const double value =
                SignalSource::amplitude * SignalSource::Noise(static_cast<std::uint64_t>(f));
            reference += value * value;
        }
        const auto ear = [&](std::int64_t frame, int side) {
            return SampleFraction(
                stream.data() + (static_cast<std::size_t>(frame) * 2 + side) * bytes, bytes);
        };
        double left = 0, right = 0;
        for (std::int64_t f = first; f < end; ++f) {
            left += ear(f, 0) * ear(f, 0);
            right += ear(f, 1) * ear(f, 1);
        }
        EarLevels measured{channel, Decibels(left, reference), Decibels(right, reference), {}};
        // Cross-correlates the ears over lags of -1.5 to +1.5 ms; the strict > keeps the earliest
        // lag on ties. This is skipped when an ear is silent, which leaves interauralFrames empty.
        if (left > 0 && right > 0) {
            double best = -std::numeric_limits<double>::infinity();
            for (std::int64_t lag = -lags; lag <= lags; ++lag) {
                double sum = 0;
                for (std::int64_t f = first; f < end; ++f) sum += ear(f, 0) * ear(f + lag, 1);
                if (sum > best) {
                    best = sum;
                    measured.interauralFrames = static_cast<std::int32_t>(lag);
                }
            }
        }
        levels.push_back(measured);
    }
    return levels;
}

SineLevelMeter::SineLevelMeter(const WavFormat& device)
    : m_device(device), m_period(device.rate / 100), m_sums(device.channels),
      m_whole(device.channels) {}

void SineLevelMeter::add(std::span<const std::uint8_t> frames) {
    const std::uint32_t bytes = m_device.bytesPerSample;
    const std::size_t frameBytes = m_device.frameBytes();
    // A part frame at the end of a span is dropped, not carried into the next call, so each piece
    // must hold whole frames.
    if (frameBytes == 0 || bytes > 8 || m_period == 0) return;
    for (std::size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        for (std::uint16_t channel = 0; channel < m_device.channels; ++channel) {
            const double s = SampleFraction(frames.data() + at + channel * bytes, bytes);
            m_sums[channel] += s * s;
        }
        // 1 kHz has a whole number of periods in 10 ms at every rate.
        if (++m_frames % m_period == 0) {
            // The sums are copied at every 10 ms boundary (480 frames at 48 kHz); levels() uses
            // only this copy, so a trailing part period never skews the RMS.
            m_whole = m_sums;
            m_wholeFrames = m_frames;
        }
    }
}

std::vector<double> SineLevelMeter::levels() const {
    // Doubling the mean square turns RMS into peak squared: a full-scale sine (peak 1) has a mean
    // square of 0.5, and 2 * 0.5 = 1 gives 0 dB.
    if (m_wholeFrames == 0) return {};
    std::vector<double> levels;
    // The peak of a sine is its RMS times the square root of two.
    for (const double sum : m_whole)
        levels.push_back(Decibels(2 * sum / static_cast<double>(m_wholeFrames), 1.0));
    return levels;
}

std::vector<double> MeasureSineLevels(std::span<const std::uint8_t> stream, const WavFormat& device,
                                      std::int64_t delay) {
    const std::size_t frameBytes = device.frameBytes();
    if (delay < 0 || frameBytes == 0) return {};
    // delay counts frames and becomes a byte offset here; a delay at or past the stream's end
    // means the signal never arrived.
    const std::size_t first = static_cast<std::size_t>(delay) * frameBytes;
    if (first >= stream.size()) return {};
    SineLevelMeter meter(device);
    meter.add(stream.subspan(first));
    return meter.levels();
}

} // namespace driverhost
