/*
 * Models isochronous audio endpoints against the microframe clock: OutSink takes playback packets,
 * counting the frames each slot should have carried, the slots missed while running and the frames
 * between runs, and can keep the bytes in fixed-size chunks. InSource is a capture FIFO that the
 * clock fills with frames. fill drains the FIFO into packets numbered by a running frame counter
 * and counts the frames lost or produced while stopped. feedbackValue encodes a rate as an
 * explicit feedback value. Both classes carry the remainder of each rate division into the next
 * call, so frame counts never drift over time.
 */
#include "sim/usb/isochronous_endpoints.h"

#include <algorithm>

namespace usbsim {

namespace {

constexpr std::uint64_t microframesPerSecond = 8000;

void putLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// The remainder stays in the accumulator: 44100 Hz with a period of 1 gives 5 frames with 4100
// left over, then 6 frames with 200 left over.
std::uint64_t OutSink::slotFrames(const SinkShape& shape, std::uint64_t slots) {
    m_accumulator += std::uint64_t{shape.rate} * shape.period * slots;
    const std::uint64_t frames = m_accumulator / microframesPerSecond;
    m_accumulator %= microframesPerSecond;
    return frames;
}

// Counts whole slots after the last packet's slot and before this one: with the last packet at 10,
// period 8 and this packet at 34, slots 18 and 26 passed, giving 2. A first call has m_last at 0
// and may count slots before the stream began.
std::uint64_t OutSink::slotsEndedBefore(std::uint64_t microframe, std::uint64_t period) const {
    return period != 0 && microframe > m_last + period ? (microframe - m_last) / period - 1 : 0;
}

void OutSink::receive(std::uint64_t microframe, const SinkShape& shape,
                      std::span<const std::uint8_t> bytes) {
    // Slots skipped while running are gaps. Slots skipped after a stop count only as frames
    // between runs, and only once a packet has arrived.
    const std::uint64_t passed = slotsEndedBefore(microframe, shape.period);
    if (m_running) {
        m_gaps += passed;
        m_framesMissed += slotFrames(shape, passed);
    } else if (m_ranBefore) {
        m_framesBetweenRuns += slotFrames(shape, passed);
    }
    const std::uint64_t frames = slotFrames(shape, 1);
    // An empty packet still uses up its slot's frames, so they count as missed.
    if (bytes.empty()) m_framesMissed += frames;
    m_running = m_ranBefore = true;
    m_last = microframe;
    m_shape = shape;
    ++m_packetCount;
    m_streamBytes += bytes.size();
    // Counters are updated for every packet; only the stored bytes depend on m_keep.
    if (!m_keep) return;
    m_packets.push_back({microframe, static_cast<std::uint32_t>(bytes.size())});
    while (!bytes.empty()) {
        if (m_chunks.empty() || m_chunks.back().size() == chunkBytes) {
            m_chunks.emplace_back();
            m_chunks.back().reserve(chunkBytes);
        }
        Bytes& chunk = m_chunks.back();
        const std::size_t take = std::min(bytes.size(), chunkBytes - chunk.size());
        chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
    }
}

void OutSink::stop(std::uint64_t microframe) {
    if (!m_running) return;
    m_running = false;
    const std::uint64_t passed = slotsEndedBefore(microframe, m_shape.period);
    m_gaps += passed;
    m_framesMissed += slotFrames(m_shape, passed);
    // m_last moves past the slots just counted, so the next receive counts only the time after
    // them as frames between runs.
    m_last += passed * m_shape.period;
}

Bytes OutSink::stream() const {
    Bytes all;
    all.reserve(m_streamBytes);
    for (const Bytes& chunk : m_chunks) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

std::uint64_t InSource::produce(std::uint32_t rate, std::uint64_t microframes) {
    m_accumulator += static_cast<std::uint64_t>(rate) * microframes;
    const std::uint64_t produced = m_accumulator / microframesPerSecond;
    m_accumulator %= microframesPerSecond;
    // m_counter counts every frame produced, so m_counter - m_held is the number of the oldest
    // frame still held.
    m_counter += produced;
    return produced;
}

void InSource::stop() {
    if (!m_running) return;
    m_running = false;
    m_stopped += m_held;
    m_held = 0;
}

SourcePacket InSource::fill(const SourceShape& shape, std::span<std::uint8_t> room,
                            std::uint64_t microframe) {
    const std::size_t frameBytes = std::size_t{shape.channels} * shape.subslotSize;
    const std::uint64_t fitPacket = frameBytes != 0 ? shape.maxPacket / frameBytes : 0;
    // What the FIFO keeps between packets.
    const auto overflow = [this](std::uint64_t keep) {
        if (m_held <= keep) return;
        m_lost += m_held - keep;
        m_held = keep;
    };
    // The clock ran on since the last slot filled: through slots that
    // passed with no packet, or the time the stream was stopped.
    if (m_ranBefore && microframe > m_last + shape.period) {
        // The current slot's own period is produced below, so only the time before it counts here.
        const std::uint64_t produced = produce(shape.rate, microframe - m_last - shape.period);
        if (m_running) {
            m_held += produced;
            // With empty packets in the stream, the FIFO keeps up to one packet of frames. Without
            // them, every frame from skipped slots is lost.
            overflow(shape.emptyEvery != 0 ? fitPacket : 0);
        } else {
            m_stopped += produced;
        }
    }
    m_running = m_ranBefore = true;
    m_last = microframe;
    m_held += produce(shape.rate, shape.period);
    ++m_slots;
    const bool empty = shape.emptyEvery != 0 && m_slots % shape.emptyEvery == 0;

    SourcePacket packet;
    std::uint64_t delivered = 0;
    if (frameBytes != 0 && !empty) {
        const std::uint64_t fitRoom = room.size() / frameBytes;
        delivered = std::min({m_held, fitPacket, fitRoom});
        // cut marks a packet limited by the caller's room rather than by the frames held or the
        // packet size.
        packet.cut = fitRoom < std::min(m_held, fitPacket);
    }
    // The oldest frames waiting go first.
    const std::uint64_t first = m_counter - m_held;
    const unsigned bits = shape.subslotSize * 8u;
    // Samples are left-justified in their subslot: with 4-byte subslots and 24 valid bits, the
    // counter wraps at 2^24 and is shifted left by 8.
    const unsigned valid = shape.validBits != 0 && shape.validBits < bits ? shape.validBits : bits;
    const std::uint64_t range = valid >= 64 ? 0 : std::uint64_t{1} << valid;
    std::uint8_t* at = room.data();
    for (std::uint64_t frame = 0; frame < delivered; ++frame)
        for (std::uint8_t channel = 0; channel < shape.channels; ++channel) {
            const std::uint64_t count = range == 0 ? first + frame : (first + frame) % range;
            putLittleEndian(at, count << (bits - valid), shape.subslotSize);
            at += shape.subslotSize;
        }
    packet.bytes = static_cast<std::uint32_t>(delivered * frameBytes);
    m_held -= delivered;
    // Frames left over after a cut packet are lost, as are all leftover frames when the stream has
    // no empty packets.
    overflow(shape.emptyEvery != 0 && !packet.cut ? fitPacket : 0);
    return packet;
}

Bytes feedbackValue(std::uint32_t rate, bool highSpeed) {
    // frames per slot, in fixed point: rate / slots per second x 2^fraction bits
    const std::uint64_t slotsPerSecond = highSpeed ? microframesPerSecond : 1000;
    const int fractionBits = highSpeed ? 16 : 14;
    // Rounded to nearest: 48000 Hz gives 0x60000 (16.16) in 4 bytes at high speed, and 0xC0000
    // (10.14) in 3 bytes at full speed.
    const std::uint64_t value =
        ((std::uint64_t{rate} << fractionBits) + slotsPerSecond / 2) / slotsPerSecond;
    Bytes bytes(highSpeed ? 4 : 3);
    putLittleEndian(bytes.data(), value, bytes.size());
    return bytes;
}

} // namespace usbsim
