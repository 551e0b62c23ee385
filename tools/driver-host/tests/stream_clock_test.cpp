// When the device received each frame, kept as a few anchors: against the
// frames counted packet by packet, for every microframe of the stream, on
// steady streams (one anchor) and on streams that leave their pace.
#include "tools/driver-host/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Packet {
    std::uint64_t microframe;
    std::uint32_t frames;
};

// Packets of a device at `rate`, one every `period` microframes from
// `first` on, each with the whole frames its clock's accumulator gives;
// the slots in [skipFrom, skipTo) pass with no packet.
std::vector<Packet> Paced(std::uint32_t rate, std::uint64_t period, std::uint64_t first,
                          std::size_t count, std::uint64_t skipFrom = 0, std::uint64_t skipTo = 0) {
    std::vector<Packet> packets;
    std::uint64_t accumulator = 0;
    for (std::size_t p = 0; p < count; ++p) {
        accumulator += rate * period;
        const std::uint64_t microframe = first + p * period;
        const auto frames = static_cast<std::uint32_t>(accumulator / 8000);
        accumulator %= 8000;
        if (microframe >= skipFrom && microframe < skipTo) continue;
        packets.push_back({microframe, frames});
    }
    return packets;
}

TEST(StreamClock, FramesBeforeEachMicroframeAsThePacketsCountThem) {
    std::vector<Packet> restarted = Paced(48000, 8, 16, 300);
    for (const Packet& packet : Paced(48000, 8, 16 + 8 * 400, 300)) restarted.push_back(packet);
    // A host that sends a frame less a packet for 100 packets, at the pace.
    std::vector<Packet> short_ = Paced(48000, 8, 8, 3000);
    for (std::size_t p = 1000; p < 1100; ++p) --short_[p].frames;
    const struct {
        const char* name;
        std::uint32_t rate;
        std::vector<Packet> packets;
        std::size_t mostAnchors;
    } cases[] = {
        {"48 kHz, a packet a frame", 48000, Paced(48000, 8, 8, 3000), 1},
        {"44.1 kHz, 44 and 45 frames", 44100, Paced(44100, 8, 24, 3000), 1},
        {"48 kHz, a packet a microframe", 48000, Paced(48000, 1, 3, 20000), 1},
        {"three slots without a packet", 48000, Paced(48000, 8, 8, 3000, 8 * 500, 8 * 503), 3},
        {"the stream stopped and started again", 48000, restarted, 3},
        {"packets a frame short for a while", 48000, short_, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t frameBytes = 4;
        driverhost::StreamClock clock(c.rate, frameBytes);
        for (const Packet& packet : c.packets)
            clock.packet(packet.microframe, packet.frames * frameBytes);
        EXPECT_LE(clock.anchors(), c.mostAnchors);
        ASSERT_EQ(clock.begun(), c.packets.front().microframe);
        ASSERT_EQ(clock.ended(), c.packets.back().microframe);
        // Each microframe against the packets of the slots before it.
        std::uint64_t before = 0;
        std::size_t next = 0;
        for (std::uint64_t m = 0; m <= c.packets.back().microframe + 16; ++m) {
            while (next < c.packets.size() && c.packets[next].microframe < m)
                before += c.packets[next++].frames;
            const std::uint64_t found = clock.framesBefore(m);
            ASSERT_LE(found > before ? found - before : before - found, 1u) << "microframe " << m;
        }
    }
}

} // namespace
