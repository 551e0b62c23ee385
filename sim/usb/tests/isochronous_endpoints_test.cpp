// What the simulated endpoints make of their packets: an IN source delivers
// exactly its clock's rate in whole frames, with its running frame count in
// every sample; an OUT sink counts the slots a running stream missed; the
// feedback value decodes to the device's rate within its format's step.
#include "sim/usb/isochronous_endpoints.h"

#include "sim/usb/tests/stream_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using usbsim::InSource;
using usbsim::OutSink;
using usbsim::SourceShape;
using usbsimtest::readLittleEndian;

struct RateCase {
    const char* name;
    std::uint32_t rate;
    std::uint64_t period;                   // microframes per packet
    std::vector<std::uint32_t> firstFrames; // frames in the first packets
};

TEST(InSourceTest, DeliversExactlyItsRateOverOneSecondInWholeFramesPerPacket) {
    const RateCase cases[] = {
        {"44.1 kHz, one packet a frame", 44100, 8, {44, 44, 44, 44, 44, 44, 44, 44, 44, 45}},
        {"48 kHz, one packet a frame", 48000, 8, {48, 48, 48}},
        {"47990 Hz, one packet a frame", 47990, 8, {47, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
        {"44.1 kHz, every microframe", 44100, 1, {5, 6, 5, 6, 5, 6, 5, 6}},
        {"48 kHz, every microframe", 48000, 1, {6, 6, 6}},
        {"96 kHz, every second microframe", 96000, 2, {24, 24}},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        InSource source;
        const SourceShape shape{
            .rate = c.rate, .period = c.period, .channels = 2, .subslotSize = 2, .maxPacket = 1024};
        std::vector<std::uint8_t> room(1024);
        const std::uint64_t packetsPerSecond = 8000 / c.period;
        std::uint64_t frames = 0;
        const double mean = static_cast<double>(c.rate) / static_cast<double>(packetsPerSecond);
        for (std::uint64_t i = 0; i < packetsPerSecond; ++i) {
            const usbsim::SourcePacket packet = source.fill(shape, room, (i + 1) * c.period);
            ASSERT_EQ(packet.bytes % 4, 0u);
            const std::uint32_t packetFrames = packet.bytes / 4;
            if (i < c.firstFrames.size()) {
                EXPECT_EQ(packetFrames, c.firstFrames[i]) << i;
            }
            EXPECT_TRUE(packetFrames == std::floor(mean) || packetFrames == std::ceil(mean));
            frames += packetFrames;
        }
        EXPECT_EQ(frames, c.rate);
        EXPECT_EQ(source.framesLost(), 0u);
    }
}

TEST(InSourceTest, EverySampleHoldsTheFrameCountSoLostFramesShow) {
    struct Case {
        const char* name;
        std::uint32_t maxPacket;
        std::size_t room;
        std::uint32_t deliveredPerPacket;
        bool cut;
    };
    // 48 frames a packet of three 3-byte channels (9 bytes a frame).
    const Case cases[] = {
        {"everything fits", 48 * 9, 48 * 9, 48, false},
        {"the endpoint takes 40 frames", 40 * 9, 48 * 9, 40, false},
        {"the buffer holds 30 frames", 48 * 9, 30 * 9 + 5, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InSource source;
        const SourceShape shape{
            .rate = 48000, .period = 8, .channels = 3, .subslotSize = 3, .maxPacket = c.maxPacket};
        std::vector<std::uint8_t> room(c.room);
        for (std::uint64_t packet = 0; packet < 3; ++packet) {
            const usbsim::SourcePacket filled = source.fill(shape, room, (packet + 1) * 8);
            ASSERT_EQ(filled.bytes, c.deliveredPerPacket * 9);
            EXPECT_EQ(filled.cut, c.cut);
            for (std::uint32_t frame = 0; frame < c.deliveredPerPacket; ++frame)
                for (std::size_t channel = 0; channel < 3; ++channel)
                    ASSERT_EQ(readLittleEndian(&room[frame * 9 + channel * 3], 3),
                              packet * 48 + frame);
        }
        EXPECT_EQ(source.framesLost(), 3u * (48 - c.deliveredPerPacket));
        EXPECT_EQ(source.framesSent(), 3u * c.deliveredPerPacket);
    }
}

// One channel at 48 kHz, a packet a frame, the endpoint's room `maxFrames`
// subslots.
SourceShape MonoShape(std::uint8_t subslot, std::uint32_t maxFrames, std::uint8_t validBits = 0,
                      std::uint32_t emptyEvery = 0) {
    return {.rate = 48000,
            .period = 8,
            .channels = 1,
            .subslotSize = subslot,
            .validBits = validBits,
            .maxPacket = maxFrames * subslot,
            .emptyEvery = emptyEvery};
}

// A subslot wider than the format's valid bits carries the count in those
// bits, at the top, wrapping at their range; the pad bits below are zero.
TEST(InSourceTest, TheCountSitsInTheValidBitsWithThePadBitsZero) {
    struct Case {
        const char* name;
        std::uint8_t subslot;
        std::uint8_t validBits;
        std::uint64_t from; // the frames produced before the packet read
    };
    const Case cases[] = {
        {"24 in 32", 4, 24, 0},
        {"24 in 32, through the 24-bit wrap", 4, 24, (std::uint64_t{1} << 24) - 20},
        {"16 in 32", 4, 16, 65536 - 10},
        {"20 in 24", 3, 20, 0},
        {"16 in 16", 2, 16, 65536 - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InSource source;
        const SourceShape shape = MonoShape(c.subslot, 48, c.validBits);
        std::vector<std::uint8_t> room(shape.maxPacket);
        for (std::uint64_t packet = 0; packet <= c.from / 48; ++packet)
            source.fill(shape, room, (packet + 1) * 8);
        const std::uint64_t first = c.from / 48 * 48;
        const unsigned pad = c.subslot * 8u - c.validBits;
        for (std::uint32_t frame = 0; frame < 48; ++frame) {
            const std::uint64_t value = readLittleEndian(&room[frame * c.subslot], c.subslot);
            ASSERT_EQ(value & ((std::uint64_t{1} << pad) - 1), 0u) << frame;
            ASSERT_EQ(value >> pad, (first + frame) % (std::uint64_t{1} << c.validBits)) << frame;
        }
    }
}

// A device that sends every n-th packet empty keeps those frames in its FIFO
// (one packet deep) and sends them, oldest first, in the next packets as the
// endpoint has room; what the FIFO cannot hold is lost, the oldest first.
TEST(InSourceTest, EmptyPacketsHoldTheirFramesForTheNextOnes) {
    struct Case {
        const char* name;
        std::uint32_t emptyEvery;
        std::uint32_t maxFrames; // the endpoint's room in frames
        std::vector<std::uint32_t> frames;
        std::uint64_t lost;
    };
    const Case cases[] = {
        {"none empty", 0, 50, {48, 48, 48, 48, 48, 48}, 0},
        {"every third, room to catch up", 3, 96, {48, 48, 0, 96, 48, 0}, 0},
        {"every second, two frames of room", 2, 50, {48, 0, 50, 0, 50, 0}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InSource source;
        const SourceShape shape = MonoShape(2, c.maxFrames, 0, c.emptyEvery);
        std::vector<std::uint8_t> room(shape.maxPacket);
        std::uint64_t next = 0;
        for (std::size_t packet = 0; packet < c.frames.size(); ++packet) {
            const usbsim::SourcePacket filled = source.fill(shape, room, (packet + 1) * 8);
            ASSERT_EQ(filled.bytes, c.frames[packet] * 2) << packet;
            EXPECT_FALSE(filled.cut);
            if (filled.bytes == 0) continue;
            // The oldest frame the device still had; frames lost are skipped.
            const std::uint64_t firstSent = readLittleEndian(room.data(), 2);
            EXPECT_GE(firstSent, next) << packet;
            for (std::uint32_t frame = 0; frame < c.frames[packet]; ++frame)
                ASSERT_EQ(readLittleEndian(&room[frame * 2], 2), firstSent + frame);
            next = firstSent + c.frames[packet];
        }
        EXPECT_EQ(source.framesLost(), c.lost);
        // Only what went out in packets counts as sent.
        EXPECT_EQ(source.framesSent(),
                  std::accumulate(c.frames.begin(), c.frames.end(), std::uint64_t{0}));
    }
}

// The device's clock runs on through slots that pass with no packet (their
// frames are lost, one packet's worth kept when it sends empty packets) and
// through a stop (those frames go out in no packet and are no loss): each
// packet's first count is the frames the clock produced before its slot.
TEST(InSourceTest, TheClockRunsOnThroughMissedSlotsAndStops) {
    struct Packet {
        std::uint64_t slot; // 0: the stream stops
        std::uint64_t firstCount;
        std::uint32_t frames;
    };
    struct Case {
        const char* name;
        std::uint32_t emptyEvery;
        std::vector<Packet> packets;
        std::uint64_t lost;
        std::uint64_t produced;
    };
    const Case cases[] = {
        {"three slots missed", 0, {{8, 0, 48}, {16, 48, 48}, {48, 240, 48}}, 3 * 48, 6 * 48},
        {"a stop, the next run 5 slots on", 0, {{8, 0, 48}, {0, 0, 0}, {56, 288, 48}}, 0, 7 * 48},
        {"a FIFO keeps a packet's worth", 4, {{8, 0, 48}, {16, 48, 48}, {48, 144, 96}}, 48, 6 * 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InSource source;
        const SourceShape shape = MonoShape(2, 96, 0, c.emptyEvery);
        std::vector<std::uint8_t> room(shape.maxPacket);
        std::uint64_t sent = 0;
        for (const Packet& p : c.packets) {
            if (p.slot == 0) {
                source.stop();
                continue;
            }
            ASSERT_EQ(source.fill(shape, room, p.slot).bytes, p.frames * 2) << p.slot;
            for (std::uint32_t frame = 0; frame < p.frames; ++frame)
                ASSERT_EQ(readLittleEndian(&room[frame * 2], 2), p.firstCount + frame);
            sent += p.frames;
        }
        EXPECT_EQ(source.framesLost(), c.lost);
        EXPECT_EQ(source.framesProduced(), c.produced);
        EXPECT_EQ(source.framesSent(), sent);
    }
}

// The slots a running stream missed, and the frames the device's clock had
// no data for, up to the stream's stop: each slot's frames are those of the
// whole slots since the stream's first (44.1 frames a frame at 44.1 kHz), so
// the expectation is the difference of two floors. A slot still running at
// the stop, and the time to the next run, are between runs. The events, one
// a word: "16" a packet in the slot at microframe 16, "e16" an empty one,
// "s16" the stream stops at microframe 16.
TEST(OutSinkTest, CountsTheSlotsARunningStreamMissedUpToItsStop) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint64_t period;
        const char* events;
        std::uint64_t gaps;
        std::uint64_t missed;  // frames
        std::uint64_t between; // frames
    };
    const auto frames = [](double perSlot, std::uint64_t from, std::uint64_t to) {
        return static_cast<std::uint64_t>(std::floor(perSlot * static_cast<double>(to)) -
                                          std::floor(perSlot * static_cast<double>(from)));
    };
    const Case cases[] = {
        {"one packet a frame, none missed", 48000, 8, "8 16 24 32", 0, 0, 0},
        {"one frame missed", 48000, 8, "8 16 32 40", 1, 48, 0},
        {"three frames missed", 48000, 8, "8 40", 3, 3 * 48, 0},
        {"44.1 kHz, four frames missed", 44100, 8, "8 48", 4, frames(44.1, 1, 5), 0},
        {"every microframe, two missed", 48000, 1, "3 4 7 8", 2, 2 * 6, 0},
        {"an empty packet", 48000, 8, "8 e16 24", 0, 48, 0},
        {"two empty packets open the run", 48000, 8, "e8 e16 24", 0, 2 * 48, 0},
        {"a stop in the slot after the last packet", 48000, 8, "8 16 s31 80 88", 0, 0, 7 * 48},
        {"a stop long after the last packet", 48000, 8, "8 16 s60 80 88", 4, 4 * 48, 3 * 48},
        {"a stop, and one more", 44100, 8, "8 16 s1000 s2000", 122, frames(44.1, 2, 124), 0},
        {"a gap after a restart counts", 48000, 8, "8 s9 80 96", 1, 48, 8 * 48},
        {"an empty packet opens the next run", 48000, 8, "8 s9 e80 88", 0, 48, 8 * 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutSink sink;
        std::vector<std::uint8_t> expected;
        std::vector<std::uint64_t> slots;
        std::istringstream events(c.events);
        for (std::string event; events >> event;) {
            const std::uint64_t microframe =
                std::stoull(event.substr(event.find_first_of("0123456789")));
            if (event[0] == 's') {
                sink.stop(microframe);
                continue;
            }
            const std::vector<std::uint8_t> bytes(event[0] == 'e' ? 0 : microframe % 5 + 1,
                                                  static_cast<std::uint8_t>(microframe));
            sink.receive(microframe, {.period = c.period, .rate = c.rate}, bytes);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            slots.push_back(microframe);
        }
        EXPECT_EQ(sink.gaps(), c.gaps);
        EXPECT_EQ(sink.framesMissed(), c.missed);
        EXPECT_EQ(sink.framesBetweenRuns(), c.between);
        EXPECT_EQ(sink.stream(), expected);
        ASSERT_FALSE(sink.packets().empty());
        EXPECT_EQ(sink.packets().back().microframe, slots.back());
        EXPECT_EQ(sink.packets().back().frame(), slots.back() / 8);
    }
}

// A sink told not to keep its packets counts them and their bytes, and the
// frames missed, as one that keeps them does.
TEST(OutSinkTest, ASinkThatKeepsNothingCountsTheSame) {
    OutSink kept, counted;
    counted.keep(false);
    for (const std::uint64_t slot : {8, 16, 40, 48}) {
        const std::vector<std::uint8_t> bytes(192, static_cast<std::uint8_t>(slot));
        kept.receive(slot, {.period = 8, .rate = 48000}, bytes);
        counted.receive(slot, {.period = 8, .rate = 48000}, bytes);
    }
    EXPECT_TRUE(counted.packets().empty());
    EXPECT_TRUE(counted.stream().empty());
    EXPECT_EQ(counted.packetCount(), 4u);
    EXPECT_EQ(kept.packetCount(), kept.packets().size());
    EXPECT_EQ(counted.streamBytes(), kept.streamBytes());
    EXPECT_EQ(counted.gaps(), 2u);
    EXPECT_EQ(counted.framesMissed(), kept.framesMissed());
    EXPECT_EQ(counted.framesMissed(), 2u * 48);
}

// Packets of odd lengths whose bytes straddle the sink's chunks: the stream
// reads back whole and in order, however long it grew.
TEST(OutSinkTest, KeepsALongStreamWholeAcrossItsChunks) {
    OutSink sink;
    std::vector<std::uint8_t> expected;
    for (std::uint64_t slot = 1; slot <= 1500; ++slot) {
        std::vector<std::uint8_t> bytes(slot % 7 * 50 + 1);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(slot * 31 + i);
        sink.receive(slot * 8, {.period = 8, .rate = 48000}, bytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_GT(expected.size(), std::size_t{3} << 16);
    EXPECT_EQ(sink.streamBytes(), expected.size());
    EXPECT_EQ(sink.stream(), expected);
    EXPECT_EQ(sink.packets().size(), 1500u);
    EXPECT_EQ(sink.gaps(), 0u);
}

TEST(FeedbackValueTest, DecodesToTheDeviceRateWithinTheFormatsStep) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        bool highSpeed;
    };
    const Case cases[] = {
        {"47990 Hz as 10.14", 47990, false}, {"47990 Hz as 16.16", 47990, true},
        {"44100 Hz as 10.14", 44100, false}, {"44100 Hz as 16.16", 44100, true},
        {"96000 Hz as 16.16", 96000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const usbsim::Bytes value = usbsim::feedbackValue(c.rate, c.highSpeed);
        ASSERT_EQ(value.size(), c.highSpeed ? 4u : 3u);
        // Frames per slot in fixed point, times the slots of a second.
        const double fraction = c.highSpeed ? 65536.0 : 16384.0;
        const double slotsPerSecond = c.highSpeed ? 8000.0 : 1000.0;
        const double decoded = static_cast<double>(readLittleEndian(value.data(), value.size())) /
                               fraction * slotsPerSecond;
        EXPECT_NEAR(decoded, c.rate, slotsPerSecond / fraction / 2);
    }
}

} // namespace
