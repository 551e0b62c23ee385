/*
 * Maps microframes to frames received, using the packets' byte counts. packet keeps the pace of
 * the latest anchor, or starts a new anchor at the current packet when the bytes so far drift more
 * than a frame from that pace or the gap between packets changes. paced extrapolates bytes from an
 * anchor. framesBefore finds the anchor at or before a microframe and caps its estimate at the
 * next anchor's bytes.
 */
#include "tools/driver-host/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace driverhost {

StreamClock::StreamClock(std::uint32_t rate, std::uint32_t frameBytes)
    : m_rate(rate), m_frameBytes(std::max<std::uint32_t>(1, frameBytes)) {}

std::uint64_t StreamClock::paced(const Anchor& anchor, std::uint64_t microframe) const {
    if (microframe <= anchor.microframe) return anchor.bytes;
    // The slots from the anchor's on that began before `microframe`, each
    // with the frames the device's rate gives it.
    const std::uint64_t slots =
        (microframe - anchor.microframe + anchor.period - 1) / anchor.period;
    const auto frames = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(slots * anchor.period) * m_rate / 8000.0));
    return anchor.bytes + frames * m_frameBytes;
}

void StreamClock::packet(std::uint64_t microframe, std::uint32_t bytes) {
    if (m_anchors.empty()) {
        m_anchors.push_back({microframe, 0, 8});
    } else {
        const std::uint64_t period = microframe - m_last;
        const Anchor& last = m_anchors.back();
        const std::uint64_t expected = paced(last, microframe);
        const std::uint64_t off = expected > m_bytes ? expected - m_bytes : m_bytes - expected;
        // The first packet after the anchor sets its period.
        if (m_last == last.microframe) {
            m_anchors.back().period = std::max<std::uint64_t>(1, period);
        } else if ((off > m_frameBytes || period != last.period) &&
                   m_anchors.size() < mostAnchors) {
            m_anchors.push_back({microframe, m_bytes, std::max<std::uint64_t>(1, period)});
        }
    }
    m_bytes += bytes;
    m_last = microframe;
}

std::optional<std::uint64_t> StreamClock::begun() const {
    if (m_anchors.empty()) return std::nullopt;
    return m_anchors.front().microframe;
}

std::optional<std::uint64_t> StreamClock::ended() const {
    if (m_anchors.empty()) return std::nullopt;
    return m_last;
}

std::uint64_t StreamClock::framesBefore(std::uint64_t microframe) const {
    if (m_anchors.empty() || microframe <= m_anchors.front().microframe) return 0;
    // Past the last packet, every byte received so far counts.
    if (microframe > m_last) return m_bytes / m_frameBytes;
    const auto next = std::upper_bound(
        m_anchors.begin(), m_anchors.end(), microframe,
        [](std::uint64_t at, const Anchor& anchor) { return at < anchor.microframe; });
    const Anchor& from = *(next - 1);
    // No more than the next anchor's, or all there were.
    const std::uint64_t most = next == m_anchors.end() ? m_bytes : next->bytes;
    return std::min(paced(from, microframe), most) / m_frameBytes;
}

} // namespace driverhost
