#include "tools/driver-host/host_recording.h"

#include "tools/driver-host/signal_source.h"

#include <cmath>

namespace driverhost {

void PendingBytes::add(std::span<const std::uint8_t> bytes) {
    const std::lock_guard guard(m_lock);
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> PendingBytes::take() {
    std::vector<std::uint8_t> taken;
    const std::lock_guard guard(m_lock);
    taken.reserve(m_bytes.capacity());
    taken.swap(m_bytes);
    return taken;
}

RenderRecording::RenderRecording(const Options& options) : m_options(options), m_delay(options) {}

bool RenderRecording::prepare(std::string& reason) {
    return m_options.out.empty() || m_writer.prepare(m_options.out, reason);
}

bool RenderRecording::step(const WavFormat& device, std::string& reason) {
    std::vector<std::uint8_t> bytes = m_pending.take();
    if (bytes.empty()) return true;
    if (!m_format) {
        m_format = device;
        if (!m_options.out.empty() && !m_writer.begin(device, reason)) return false;
    }
    const WavFormat& format = *m_format;
    const std::uint32_t block = format.frameBytes();
    // Whole frames are counted; a piece waits for the rest.
    m_piece.insert(m_piece.end(), bytes.begin(), bytes.end());
    const std::size_t whole = m_piece.size() / block * block;
    const std::span<const std::uint8_t> frames(m_piece.data(), whole);
    m_fullScale += FullScaleSamples(frames, format.bytesPerSample, format.validBits);
    m_delay.add(frames, format);
    if (m_options.signal == Signal::channels && format.channels == 2) {
        const std::uint64_t wanted = headFrames() * block;
        if (m_head.size() < wanted)
            m_head.insert(m_head.end(), frames.begin(),
                          frames.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                               whole, wanted - m_head.size())));
    }
    m_frames += whole / block;
    const bool written = m_options.out.empty() || m_writer.append(frames, reason);
    m_piece.erase(m_piece.begin(), m_piece.begin() + static_cast<std::ptrdiff_t>(whole));
    return written;
}

std::uint64_t RenderRecording::headFrames() const {
    // The last channel's burst is measured a little past its end, a lag
    // either side, the delay after it was sent.
    const std::int64_t delay = m_delay.delay();
    const double rate = m_options.rate;
    const auto frames = [rate](double seconds) {
        return static_cast<std::uint64_t>(std::ceil(seconds * rate));
    };
    const std::uint64_t bursts = frames(m_options.channels * SignalSource::slotSeconds) +
                                 frames(SignalSource::burstSeconds) + frames(0.025 + 0.0015) + 1;
    // A delay past a second is not waited for: the bursts are then left out.
    return (delay < 0 ? m_options.rate : static_cast<std::uint64_t>(delay)) + bursts;
}

std::vector<EarLevels> RenderRecording::channelLevels() const {
    if (!m_format || m_options.signal != Signal::channels) return {};
    return MeasureChannelBursts(m_head, *m_format, m_options, m_delay.delay());
}

bool CaptureRecording::prepare(std::string& reason) {
    return m_options.captureOut.empty() || m_writer.prepare(m_options.captureOut, reason);
}

bool CaptureRecording::begin(const WavFormat& layout, std::string& reason) {
    m_format = layout;
    m_losses.emplace(SampleLayout{layout.channels, layout.bytesPerSample, layout.validBits});
    return m_options.captureOut.empty() || m_writer.begin(layout, reason);
}

bool CaptureRecording::step(std::string& reason) {
    std::vector<std::uint8_t> bytes = m_pending.take();
    if (bytes.empty() || !m_format) return true;
    m_losses->add(bytes); // the reader hands on whole frames
    m_bytes += bytes.size();
    m_frames = m_bytes / m_format->frameBytes();
    return m_options.captureOut.empty() || m_writer.append(bytes, reason);
}

} // namespace driverhost
