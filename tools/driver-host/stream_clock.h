// When the device received each frame of its stream, kept small: the
// frames it had received before a given microframe, read from the packets
// as they pass. The packets come at a steady pace while the stream runs;
// only where they leave it (a slot with no packet, a new period, the
// stream restarted) is an anchor kept, so memory does not grow with the
// run's length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace driverhost {

class StreamClock {
public:
    // The device's rate and the bytes of one of its frames.
    StreamClock(std::uint32_t rate, std::uint32_t frameBytes);
    // The next packet, `bytes` long, in the slot beginning at `microframe`.
    void packet(std::uint64_t microframe, std::uint32_t bytes);

    // The microframes of the first and the last packet (none before one).
    std::optional<std::uint64_t> begun() const;
    std::optional<std::uint64_t> ended() const;
    // Frames of the packets of slots before `microframe`, within a frame.
    std::uint64_t framesBefore(std::uint64_t microframe) const;
    std::uint32_t rate() const { return m_rate; }
    std::size_t anchors() const { return m_anchors.size(); }

    // Beyond this many anchors (a stream that leaves its pace all the
    // time) the pace is taken from the last one kept.
    static constexpr std::size_t mostAnchors = 4096;

private:
    struct Anchor {
        std::uint64_t microframe = 0; // of a packet
        std::uint64_t bytes = 0;      // before it
        std::uint64_t period = 8;     // microframes from one packet to the next
    };
    // The bytes before `microframe` as the pace from `anchor` has them.
    std::uint64_t paced(const Anchor& anchor, std::uint64_t microframe) const;

    std::uint32_t m_rate;
    std::uint32_t m_frameBytes;
    std::vector<Anchor> m_anchors;
    std::uint64_t m_bytes = 0; // received so far
    std::uint64_t m_last = 0;  // the last packet's microframe
};

} // namespace driverhost
