/*
 * Collects the bytes the device receives and the bytes the capture pin hands on, and measures and
 * records them. add and take share one lock, and each step drains everything gathered so far in a
 * single take. RenderRecording fixes its format from the first bytes, times packets on a frame
 * clock, counts ramp repeats and joins bytes into whole frames. It then finds the signal's delay,
 * measures levels and the sine, and appends to the WAV file. CaptureRecording counts nothing until
 * begin has fixed its layout.
 */
#include "tools/driver-host/host_recording.h"

#include "sim/usb/frame_clock.h"
#include "tools/driver-host/signal_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace driverhost {
namespace {

// The microframes in a second: a thousand bus frames of usbsim::microframesPerFrame each, used to
// turn packet stamps into frame counts.
constexpr std::uint64_t microframesPerSecond = 1000 * usbsim::microframesPerFrame;

} // namespace

// The bytes and the pieces grow together, so the pieces' sizes add up to the bytes' length. This
// lets each step walk a take with a single offset.
void PendingBytes::add(std::uint64_t stamp, std::span<const std::uint8_t> bytes) {
    const std::lock_guard guard(m_lock);
    m_taken.bytes.insert(m_taken.bytes.end(), bytes.begin(), bytes.end());
    m_taken.pieces.push_back({stamp, static_cast<std::uint32_t>(bytes.size())});
}

PendingBytes::Taken PendingBytes::take() {
    Taken taken;
    const std::lock_guard guard(m_lock);
    // Nothing came: the buffers stay, with their room, for what comes next.
    if (m_taken.bytes.empty() && m_taken.pieces.empty()) return taken;
    // The fresh buffers get the old ones' room before the swap, so later adds append without
    // growing from nothing, while the caller leaves with the filled buffers.
    taken.bytes.reserve(m_taken.bytes.capacity());
    taken.pieces.reserve(m_taken.pieces.capacity());
    std::swap(taken, m_taken);
    return taken;
}

bool RenderRecording::prepare(std::string& reason) {
    return m_options.out.empty() || m_writer.prepare(m_options.out, reason);
}

void RenderRecording::play(const Playing& playing) {
    m_playing = playing;
    // A new play restarts the delay search. The callback is checked at once, in case its frame has
    // already gone by.
    m_delay.emplace(playing);
    reached();
}

void RenderRecording::reached() {
    if (m_onFrame && m_frames >= m_atFrame) std::exchange(m_onFrame, {})();
}

bool RenderRecording::step(const WavFormat& device, std::string& reason) {
    PendingBytes::Taken taken = m_pending.take();
    std::vector<std::uint8_t>& bytes = taken.bytes;
    if (bytes.empty()) return true;
    // The format comes from the first step that brings bytes; the device format passed to later
    // steps is not read again.
    if (!m_format) {
        m_format = device;
        m_clock.emplace(device.rate, device.frameBytes());
        const PinFormat* played = m_playing ? &m_playing->format : nullptr;
        // Ramp repeats are counted only when the played ramp matches the device's rate, channels
        // and sample bits. Requiring more than one bit keeps the layout's last field, the played
        // bits less one, at one or above.
        if (played != nullptr && m_playing->signal == Signal::ramp && played->bits > 1 &&
            played->rate == device.rate && played->channels == device.channels &&
            played->bits == device.sampleBits())
            m_ramp.emplace(SampleLayout{device.channels, device.bytesPerSample, device.validBits,
                                        static_cast<std::uint16_t>(played->bits - 1)});
        if (!m_options.out.empty() && !m_writer.begin(device, reason)) return false;
    }
    // Every packet is timed before the ramp is counted, because countRamp starts from the clock's
    // first stamp.
    for (const PendingBytes::Piece& packet : taken.pieces)
        m_clock->packet(packet.stamp, packet.bytes);
    countRamp(taken);
    const std::uint32_t block = m_format->frameBytes();
    // Whole frames are counted; a piece waits for the rest. With none
    // waiting the step's bytes are taken over, not copied.
    if (m_piece.empty())
        m_piece = std::move(bytes);
    else
        m_piece.insert(m_piece.end(), bytes.begin(), bytes.end());
    // For example, with 16-bit stereo and 4-byte frames, 10 bytes held give two frames of 8 bytes,
    // and 2 bytes carry over to the next step.
    const std::size_t whole = m_piece.size() / block * block;
    const std::span<const std::uint8_t> frames(m_piece.data(), whole);
    measure(frames);
    const bool written = m_options.out.empty() || m_writer.append(frames, reason);
    m_piece.erase(m_piece.begin(), m_piece.begin() + static_cast<std::ptrdiff_t>(whole));
    reached();
    return written;
}

void RenderRecording::countRamp(const PendingBytes::Taken& taken) {
    if (!m_ramp || !m_clock->begun()) return;
    const std::uint64_t first = *m_clock->begun();
    std::size_t at = 0;
    for (const PendingBytes::Piece& packet : taken.pieces) {
        // A frame's slot lasts a bus frame at most; one frame more for the
        // clock's fraction.
        const std::uint64_t clockRan = (packet.stamp - first + usbsim::microframesPerFrame) *
                                           m_format->rate / microframesPerSecond +
                                       1;
        m_ramp->add(std::span(taken.bytes).subspan(at, packet.bytes), clockRan + 1);
        at += packet.bytes;
    }
    noteRampAltered(taken.bytes);
}

void RenderRecording::noteRampAltered(std::span<const std::uint8_t> bytes) {
    const std::size_t block = m_format->frameBytes();
    if (m_rampLast.size() != block) m_rampLast.assign(block, 0);
    // Stops at the first non-silent frame that equals the frame before it, comparing across steps
    // through m_rampLast. Once set, the flag stays, and framesReceivedAgain then reports nothing
    // instead of the ramp's repeat count.
    for (std::size_t at = 0; !m_rampAltered && at + block <= bytes.size(); at += block) {
        const std::span<const std::uint8_t> frame = bytes.subspan(at, block);
        const bool silent = std::all_of(frame.begin(), frame.end(), [](auto b) { return b == 0; });
        m_rampAltered = !silent && std::equal(frame.begin(), frame.end(), m_rampLast.begin());
        std::copy(frame.begin(), frame.end(), m_rampLast.begin());
    }
}

std::optional<std::uint64_t> RenderRecording::framesReceivedAgain() const {
    if (!m_ramp || m_rampAltered) return std::nullopt;
    return m_ramp->losses().repeated;
}

void RenderRecording::measure(std::span<const std::uint8_t> frames) {
    const WavFormat& format = *m_format;
    const std::uint32_t block = format.frameBytes();
    m_fullScale += FullScaleSamples(frames, format.bytesPerSample, format.validBits);
    const std::uint64_t before = m_frames;
    m_frames += frames.size() / block;
    if (!m_playing) return;
    const bool found = m_delay->delay() >= 0;
    m_delay->add(frames, format);
    const std::int64_t delay = m_delay->delay();
    // The signal is measured from its first frame on: once found, the
    // head's frames from there, then each piece as it comes.
    if (delay >= 0) {
        const auto from = static_cast<std::uint64_t>(delay);
        if (!found) {
            m_levels.emplace(*m_playing, format, delay);
            if (m_playing->signal == Signal::sine) m_sine.emplace(format);
            // Suppose 1000 frames came before this piece and the head holds them all. A delay of
            // 900 measures head frames 900 to 999, then this whole piece from frame 1000. A delay
            // of 1200 skips the head and starts 200 frames into the piece.
            if (from < before && from * block < m_head.size())
                measureSignal(std::span(m_head).subspan(from * block), from);
            const std::uint64_t inPiece = from > before ? from - before : 0;
            if (inPiece * block < frames.size())
                measureSignal(frames.subspan(inPiece * block), before + inPiece);
        } else {
            measureSignal(frames, before);
        }
    }
    // While no delay is found, the head keeps up to a second of frames. Once the delay is found,
    // the head grows only for the channels signal on a stereo device, whose bursts are measured
    // from it later.
    const std::uint64_t wanted = headFrames() * block;
    if (m_head.size() < wanted)
        m_head.insert(m_head.end(), frames.begin(),
                      frames.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                           frames.size(), wanted - m_head.size())));
}

void RenderRecording::measureSignal(std::span<const std::uint8_t> frames, std::uint64_t first) {
    const std::size_t steps = m_levels->steps().size();
    m_levels->add(frames);
    if (!m_sine) return;
    // After a step in the level the sine is measured again from the step's
    // settled windows on (found a few windows after them, so in this piece
    // or before it): the level it holds to the end.
    if (m_levels->steps().size() != steps) {
        m_sine.emplace(*m_format);
        // For example, a step at frame 4800 with 480-frame windows settles at 5760, so a piece
        // starting at frame 5000 feeds the sine from its 761st frame.
        const std::uint64_t settled = m_levels->steps().back().frame + 2u * m_levels->window();
        m_sineFrom = std::max(settled, first);
        frames = frames.subspan(
            std::min<std::size_t>(frames.size(), (*m_sineFrom - first) * m_format->frameBytes()));
    }
    m_sine->add(frames);
}

std::uint64_t RenderRecording::headFrames() const {
    const std::int64_t delay = m_delay->delay();
    const PinFormat& format = m_playing->format;
    // A signal not found within a second is not waited for.
    if (delay < 0) return format.rate;
    if (m_playing->signal != Signal::channels || m_format->channels != 2) return 0;
    // The last channel's burst is measured a little past its end, a lag
    // either side, the delay after it was sent.
    const double rate = format.rate;
    const auto frames = [rate](double seconds) {
        return static_cast<std::uint64_t>(std::ceil(seconds * rate));
    };
    // The delay, plus a slot for each played channel, one burst, 26.5 ms and one frame; each span
    // is rounded up to whole frames at the played rate.
    return static_cast<std::uint64_t>(delay) + frames(format.channels * SignalSource::slotSeconds) +
           frames(SignalSource::burstSeconds) + frames(0.025 + 0.0015) + 1;
}

std::vector<EarLevels> RenderRecording::channelLevels() const {
    if (!m_format || !m_playing || m_playing->signal != Signal::channels) return {};
    return MeasureChannelBursts(m_head, *m_format, *m_playing, m_delay->delay());
}

std::vector<double> RenderRecording::sineLevels() const {
    return m_sine ? m_sine->levels() : std::vector<double>{};
}

bool CaptureRecording::prepare(std::string& reason) {
    return m_options.captureOut.empty() || m_writer.prepare(m_options.captureOut, reason);
}

bool CaptureRecording::begin(const WavFormat& layout, std::string& reason) {
    if (!m_options.captureOut.empty())
        m_refusal = RefusedCaptureLength(layout, m_options, m_writer.mostRiffBytes());
    if (!m_refusal.empty()) {
        reason = m_refusal;
        return false;
    }
    m_format = layout;
    m_losses.emplace(SampleLayout{layout.channels, layout.bytesPerSample, layout.validBits});
    return m_options.captureOut.empty() || m_writer.begin(layout, reason);
}

bool CaptureRecording::step(std::string& reason) {
    const PendingBytes::Taken taken = m_pending.take();
    const std::vector<std::uint8_t>& bytes = taken.bytes;
    // Bytes taken before begin has fixed the format are dropped, not kept for later.
    if (bytes.empty() || !m_format) return true;
    // The reader hands on whole frames, each piece read against the count
    // the device had reached.
    std::size_t at = 0;
    for (const PendingBytes::Piece& piece : taken.pieces) {
        m_losses->add(std::span(bytes).subspan(at, piece.bytes), piece.stamp);
        at += piece.bytes;
    }
    m_bytes += bytes.size();
    m_frames = m_bytes / m_format->frameBytes();
    return m_options.captureOut.empty() || m_writer.append(bytes, reason);
}

} // namespace driverhost
