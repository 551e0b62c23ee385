/*
 * Reads the first channel's count out of each whole frame and sorts every break in it into frames
 * lost, repeated or out of line. add masks each count, unwrap turns it into a running 64-bit
 * count, and counted books it against the last and furthest counts. Zeros wait in m_zeros until
 * the next count, or losses(), decides whether they were silence or the count wrapping to zero.
 * FullScaleSamples stands apart and counts samples at either end of the signed range.
 */
#include "tools/driver-host/stream_losses.h"

namespace driverhost {
namespace {

// The first byte is the lowest, and the bits above `bytes` stay zero, so a negative sample is not
// sign-extended.
std::uint64_t ReadSample(const std::uint8_t* at, std::uint16_t bytes) {
    std::uint64_t value = 0;
    for (std::uint16_t b = 0; b < bytes; ++b) value |= std::uint64_t{at[b]} << (8 * b);
    return value;
}

// The valid bits of a sample of `bytes`: all of them when 0 or more.
unsigned ValidBits(std::uint16_t bytes, std::uint16_t validBits) {
    const unsigned all = 8u * bytes;
    return validBits == 0 || validBits > all ? all : validBits;
}

} // namespace

// m_range stays 0 unless the layout has 1 to 4 bytes and at least one channel, and a range of 0
// makes add do nothing. With 2 bytes and countBits 15 the range is 32768.
CaptureLossCounter::CaptureLossCounter(SampleLayout layout) : m_layout(layout) {
    const unsigned valid = ValidBits(layout.bytes, layout.validBits);
    const unsigned count =
        layout.countBits != 0 && layout.countBits < valid ? layout.countBits : valid;
    if (layout.bytes != 0 && layout.bytes <= 4 && layout.channels != 0)
        m_range = std::uint64_t{1} << count;
}

std::int64_t CaptureLossCounter::unwrap(std::uint64_t value,
                                        std::optional<std::uint64_t> produced) const {
    const std::uint64_t mask = m_range - 1;
    if (produced && *produced != 0) {
        // The latest count below what the device had produced with this value.
        const std::uint64_t last = *produced - 1;
        // back is how far below last the nearest count with these low bits lies: a range of 65536,
        // produced 70000 and value 4000 give last 69999, back 463 and the count 69536. A back
        // beyond last would go below zero, so that case falls to the guess from due.
        const std::uint64_t back = (last - value) & mask;
        if (back <= last) return static_cast<std::int64_t>(last - back);
    }
    // The nearest way round from where the count was due.
    const std::int64_t due = m_unwrapped + 1 + static_cast<std::int64_t>(m_zeros);
    // Each zero since the last count stands for a frame, so due lies past them. The step is taken
    // modulo the range, then centred: with range 16 and due 15, value 1 gives step 2 (count 17),
    // and value 13 gives 14, which becomes -2 (count 13).
    auto step = static_cast<std::int64_t>((value - static_cast<std::uint64_t>(due)) & mask);
    if (static_cast<std::uint64_t>(step) >= m_range / 2) step -= static_cast<std::int64_t>(m_range);
    return due + step;
}

bool CaptureLossCounter::zeroIsCount() const {
    return m_zeros == 1 && (static_cast<std::uint64_t>(m_unwrapped + 1) & (m_range - 1)) == 0;
}

void CaptureLossCounter::counted(std::int64_t count, bool follows) {
    // A break is counted once however many frames in a row fail to follow, and a frame that
    // follows again ends that break.
    if (!follows && !m_broken) ++m_losses.discontinuities;
    m_broken = !follows;
    if (count > m_furthest) {
        // Only counts past the furthest add to lost, so a jump back and then forward again is not
        // counted twice.
        m_losses.lost += static_cast<std::uint64_t>(count - m_furthest - 1);
        m_furthest = count;
    } else {
        ++m_losses.repeated; // a frame the count had passed already
    }
    m_unwrapped = count;
    m_zeros = 0;
}

void CaptureLossCounter::add(std::span<const std::uint8_t> frames,
                             std::optional<std::uint64_t> produced) {
    if (m_range == 0) return;
    const std::size_t frameBytes = std::size_t{m_layout.channels} * m_layout.bytes;
    const unsigned pad = 8u * m_layout.bytes - ValidBits(m_layout.bytes, m_layout.validBits);
    for (std::size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        const std::uint64_t value =
            (ReadSample(frames.data() + at, m_layout.bytes) >> pad) & (m_range - 1);
        if (value == 0) {
            ++m_zeros; // silence, or the count's zero: the next count tells
            continue;
        }
        const std::int64_t count = unwrap(value, produced);
        if (!m_started) {
            // The stream's first count; a zero just before it was the count's own.
            m_started = true;
            m_unwrapped = m_furthest = count;
            m_zeros = 0;
            continue;
        }
        // The first call books the zero as m_unwrapped + 1 and resets m_zeros, so the second call
        // sees its count follow. Last count 15, one zero, then value 1: due is 17 and step 0, and
        // both frames book as following.
        if (zeroIsCount() && count == m_unwrapped + 2) counted(m_unwrapped + 1, true);
        counted(count, count == m_unwrapped + 1 && m_zeros == 0);
    }
}

CaptureLosses CaptureLossCounter::losses() const {
    CaptureLosses losses = m_losses;
    // Trailing zeros are folded into a copy, so losses() stays const and a later add can still
    // read a single zero as the count's own.
    if (m_started && m_zeros != 0 && !zeroIsCount()) {
        losses.lost += m_zeros;
        if (!m_broken) ++losses.discontinuities;
    }
    return losses;
}

CaptureLosses CountCaptureLosses(std::span<const std::uint8_t> frames, SampleLayout layout) {
    CaptureLossCounter counter(layout);
    counter.add(frames);
    return counter.losses();
}

std::uint64_t FullScaleSamples(std::span<const std::uint8_t> samples, std::uint16_t bytes,
                               std::uint16_t validBits) {
    if (bytes == 0 || bytes > 4) return 0;
    const unsigned valid = ValidBits(bytes, validBits);
    const unsigned pad = 8u * bytes - valid;
    // The comparison is unsigned after the shift, so the most negative sample reads as top + 1:
    // 0x7FFF and 0x8000 for 16 valid bits.
    const std::uint64_t top = (std::uint64_t{1} << (valid - 1)) - 1;
    const std::uint64_t bottom = top + 1;
    std::uint64_t clipped = 0;
    for (std::size_t at = 0; at + bytes <= samples.size(); at += bytes) {
        const std::uint64_t value = ReadSample(samples.data() + at, bytes) >> pad;
        if (value == top || value == bottom) ++clipped;
    }
    return clipped;
}

} // namespace driverhost
