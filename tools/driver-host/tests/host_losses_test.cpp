// What a run lost is what it reports. The microphone's count and a ramp
// (which counts up by one a frame as the microphone does) show every frame
// lost or repeated, so the counting is checked on streams cut on purpose; a
// lockstep run whose host is held back on purpose, as a loaded machine holds
// it on the real clock, reports every frame it lost, as many as the files
// show; a run that loses nothing reports none. The device's samples at full
// scale are counted, and the multichannel fold that clips shows it.
#include "platform/io/registry.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/stream_losses.h"
#include "tools/driver-host/tests/count_walk.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using driverhost::CaptureLosses;
using driverhost::CountCaptureLosses;
using driverhost::Options;
using driverhost::RunResult;
using driverhost::Signal;

// Frames of `channels` samples of `bytes`, each sample the frame's value.
std::vector<std::uint8_t> Frames(const std::vector<std::uint64_t>& values, std::uint16_t channels,
                                 std::uint16_t bytes) {
    std::vector<std::uint8_t> frames;
    for (const std::uint64_t value : values)
        for (std::uint16_t c = 0; c < channels; ++c)
            for (std::uint16_t b = 0; b < bytes; ++b)
                frames.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    return frames;
}

std::vector<std::uint64_t> Count(std::uint64_t from, std::uint64_t frames) {
    std::vector<std::uint64_t> values;
    for (std::uint64_t f = 0; f < frames; ++f) values.push_back(from + f);
    return values;
}

std::vector<std::uint64_t> Joined(std::vector<std::uint64_t> a,
                                  const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void ExpectLosses(const CaptureLosses& losses, const CaptureLosses& expected) {
    EXPECT_EQ(losses.lost, expected.lost);
    EXPECT_EQ(losses.repeated, expected.repeated);
    EXPECT_EQ(losses.discontinuities, expected.discontinuities);
}

TEST(StreamLosses, TheCountShowsEveryFrameLostOrRepeated) {
    const struct {
        const char* name;
        std::vector<std::uint64_t> values;
        std::uint16_t bytes;
        CaptureLosses expected; // lost, repeated, discontinuities
    } cases[] = {
        {"on by one, through the 16-bit wrap and its zero", Count(65500, 100), 2, {0, 0, 0}},
        {"five frames skipped", Joined(Count(10, 20), Count(35, 20)), 2, {5, 0, 1}},
        {"three frames again", Joined(Count(10, 20), Count(27, 20)), 2, {0, 3, 1}},
        {"frames handed on as silence",
         Joined(Joined(Count(10, 20), {0, 0, 0, 0}), Count(34, 9)),
         2,
         {4, 0, 1}},
        {"silence, then the count restarted",
         Joined(Joined(Count(10, 20), {0, 0}), Count(1, 9)),
         2,
         {0, 9, 1}},
        {"a stale block, then the count where it was",
         Joined(Joined(Count(10, 20), Count(20, 5)), Count(30, 10)),
         2,
         {0, 5, 2}},
        {"silence to the end", Joined(Count(10, 20), {0, 0, 0}), 2, {3, 0, 1}},
        {"silence across the count's wrap",
         Joined(Joined(Count(65530, 5), {0, 0, 0, 0}), Count(3, 5)),
         2,
         {4, 0, 1}},
        {"a zero where the count reads zero, then a skip: silence",
         Joined(Joined(Count(65530, 6), {0}), Count(5, 3)),
         2,
         {5, 0, 1}},
        {"silence before the stream's first count", Joined({0, 0, 0}, Count(1, 10)), 2, {0, 0, 0}},
        {"24 bits, a skip past the 16-bit range",
         Joined(Count(70000, 5), Count(70005 + 1000, 5)),
         3,
         {1000, 0, 1}},
        {"32 bits, through its wrap", Count(0xFFFFFFF0u, 40), 4, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint16_t channels : {1, 2}) {
            SCOPED_TRACE(channels);
            ExpectLosses(
                CountCaptureLosses(Frames(c.values, channels, c.bytes), {channels, c.bytes, 0}),
                c.expected);
        }
    }
}

// Read against the frames the device's clock had produced when each piece
// was handed on, a piece handed on again reads as repeated, not as frames
// the device produced meanwhile. (A gap of any length reads as the frames it
// is: HostLosses.AReaderLateByAnyLengthLosesWhatItsFileLacks.)
TEST(StreamLosses, AStalePieceIsRepeatedWhateverTheDeviceProduced) {
    driverhost::CaptureLossCounter counter({1, 2, 0});
    counter.add(Frames(Count(70000, 100), 1, 2), 70100);
    counter.add(Frames(Count(70050, 50), 1, 2), 70300);
    ExpectLosses(counter.losses(), {0, 50, 1});
}

// Full scale is the top or the bottom of the valid bits, whatever the
// container: the pad bits below them do not matter, and one step in from
// either end does not count. The samples are written out by hand.
TEST(StreamLosses, FullScaleIsTheTopOrTheBottomOfTheValidBits) {
    const struct {
        const char* name;
        std::uint16_t bytes;
        std::uint16_t validBits;
        std::vector<std::uint64_t> samples;
        std::uint64_t atFullScale;
    } cases[] = {
        {"16 bits", 2, 0, {0x7FFF, 0x8000, 0x7FFE, 0x8001, 0}, 2},
        {"24 bits packed", 3, 0, {0x7FFFFF, 0x800000, 0x7FFFFE}, 2},
        {"32 bits", 4, 0, {0x7FFFFFFF, 0x80000000, 0x7FFFFF00, 0x80000100}, 2},
        {"24 in 32", 4, 24, {0x7FFFFF00, 0x7FFFFFFF, 0x80000000, 0x7FFFFE00, 0x800001FF}, 3},
        {"20 in 32", 4, 20, {0x7FFFF000, 0x80000000, 0x7FFFE000, 0x80001000, 0x7FFFEFFF}, 2},
        {"16 in 32", 4, 16, {0x7FFF0000, 0x8000FFFF, 0x7FFE0000, 0x80010000}, 2},
        {"20 in 24", 3, 20, {0x7FFFF0, 0x800000, 0x7FFFE0, 0x80000F}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(driverhost::FullScaleSamples(Frames(c.samples, 1, c.bytes), c.bytes, c.validBits),
                  c.atFullScale);
    }
}

// The microphone's count in the valid bits of a wider subslot, the pad bits
// zero: read as the count it is, it goes on by one (read whole, it would
// step by 256); a skip shows as frames lost. Fed a piece at a time, the
// counter gives what it gives for the whole stream.
TEST(StreamLosses, TheCountIsReadInTheValidBits) {
    const auto shifted = [](std::vector<std::uint64_t> values, unsigned pad) {
        for (std::uint64_t& value : values) value <<= pad;
        return values;
    };
    const struct {
        const char* name;
        std::vector<std::uint64_t> values;
        driverhost::SampleLayout layout;
        CaptureLosses expected;
    } cases[] = {
        {"24 in 32, on by one through the 24-bit wrap",
         shifted(Count(0xFFFFF0, 40), 8),
         {1, 4, 24},
         {0, 0, 0}},
        {"24 in 32, seven frames skipped",
         shifted(Joined(Count(100, 20), Count(127, 20)), 8),
         {1, 4, 24},
         {7, 0, 1}},
        {"16 in 32, three again",
         shifted(Joined(Count(500, 10), Count(507, 10)), 16),
         {1, 4, 16},
         {0, 3, 1}},
        // The ramp wraps at the positive full scale: its count has one bit fewer.
        {"the 24-in-32 ramp through its 23-bit wrap, then two again",
         shifted(Joined(Joined(Count(0x7FFFF0, 16), Count(0, 24)), {0x16, 0x17}), 8),
         {1, 4, 24, 23},
         {0, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> frames = Frames(c.values, 1, c.layout.bytes);
        for (const std::size_t piece : {std::size_t{4}, std::size_t{12}, frames.size()}) {
            SCOPED_TRACE(piece);
            driverhost::CaptureLossCounter counter(c.layout);
            for (std::size_t at = 0; at < frames.size(); at += piece)
                counter.add(std::span(frames).subspan(at, std::min(piece, frames.size() - at)));
            ExpectLosses(counter.losses(), c.expected);
        }
    }
}

Options Lockstep(const char* device, Signal signal, double seconds) {
    Options options;
    options.device = device;
    options.signal = signal;
    options.seconds = seconds;
    options.lockstep = true;
    return options;
}

struct HeldBack {
    RunResult result;
    driverhost::testing::WavRead render;  // the device's file
    driverhost::testing::WavRead capture; // the microphone's file
};

// The run's ramp with the microphone beside it, through ASIO on an ASIO
// device; `bits` of the render pin's samples, which the microphone's follow.
HeldBack RunHeldBack(const char* device, std::uint32_t rate, double seconds,
                     std::optional<driverhost::Stall> stall, std::uint16_t bits = 16) {
    const io::Registry registry;
    const testkit::TempFolder folder;
    Options options = Lockstep(device, Signal::ramp, seconds);
    options.asio = std::string(device).ends_with("-asio");
    options.rate = rate;
    options.bits = bits;
    options.out = (folder.path() / "out.wav").string();
    options.captureOut = (folder.path() / "capture.wav").string();
    HeldBack run{driverhost::runDriverHost(options, stall), {}, {}};
    const auto render = driverhost::testing::ReadWav(options.out);
    const auto capture = driverhost::testing::ReadWav(options.captureOut);
    EXPECT_TRUE(render && capture);
    if (render) run.render = *render;
    if (capture) run.capture = *capture;
    return run;
}

// One part of the host held back, or the whole of it (as a machine that
// stops the process holds it), in the middle of a run or over its end,
// then catching up: each loss is reported where it happened, frame for
// frame, and the expectation is found independently in the files. The
// frames the device's clock had no data for are the frames the stalled
// run's file lacks against the same run on time (in lockstep the device's
// clock runs alike in both); over the run's end, the device's clock ran on
// without data to the stream's stop, up to the rest of the stall past the
// end. The stale frames the pin or the driver played are those the ramp
// went back over (the pin's frames in flight and in the engine when it
// stopped never reached the device). The microphone's frames lost are
// those its count skipped, across the driver's restarts too, and it
// repeats none. The release 2 device runs its 32-bit samples, so neither
// count comes near its wrap.
TEST(HostLosses, EachLossIsReportedWhereItHappenedFrameForFrame) {
    using Late = driverhost::Stall::Late;
    constexpr double seconds = 0.5;
    const struct {
        const char* name;
        const char* device;
        std::uint32_t rate;
        driverhost::Stall stall;
        bool loses;        // a late bus within the transfers in flight loses nothing
        bool lateToTheBus; // the driver's transfers came after their slots had begun
        // A restart's phase kept (release 2): its stream may stop up to a
        // transfer (5 ms) later than on time, frames the file does not lack.
        bool phaseMoves = false;
    } cases[] = {
        // The driver restarts its streams mid-run, on either device.
        {"the bus 30 ms late", "uac1", 48000, {Late::bus, 0.2, 0.03}, true, true},
        {"the bus 30 ms late, release 2", "uac2", 48000, {Late::bus, 0.2, 0.03}, true, true, true},
        {"the bus 3 ms late", "uac1", 48000, {Late::bus, 0.2, 0.003}, false, false},
        {"all held over the end", "uac2", 96000, {Late::everything, 0.45, 0.2}, true, true},
        // The driver stopped with the play; the bus notices its last transfer's end late.
        {"the bus 5 ms late after the stop", "uac2", 96000, {Late::bus, 0.51, 0.005}, false, false},
        {"the render pump 40 ms late", "uac1", 48000, {Late::render, 0.2, 0.04}, true, false},
        // Over the end longer than its buffer; then the last underrun all in flight at the stop.
        {"the pump over the end", "uac1", 48000, {Late::render, 0.44, 0.3}, true, false},
        {"the pump in flight at the end", "uac2", 96000, {Late::render, 0.47, 0.3}, true, false},
        {"the capture reader 150 ms late", "uac1", 48000, {Late::capture, 0.2, 0.15}, true, false},
        {"the ASIO client 30 ms late", "uac1-asio", 48000, {Late::asio, 0.2, 0.03}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t bits = std::string(c.device) == "uac2" ? 32 : 16;
        const HeldBack onTime = RunHeldBack(c.device, c.rate, seconds, std::nullopt, bits);
        ASSERT_EQ(onTime.result.status, kernel::STATUS_SUCCESS) << onTime.result.failure;
        EXPECT_FALSE(onTime.result.lostFrames());
        EXPECT_EQ(onTime.result.packetsLate, 0u);
        const HeldBack late = RunHeldBack(c.device, c.rate, seconds, c.stall, bits);
        const RunResult& result = late.result;
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        EXPECT_EQ(result.poolBlocksLeft, 0u);
        EXPECT_EQ(result.lostFrames(), c.loses);
        // Only a bus held back past the transfers in flight makes the
        // driver's next transfers late for their slots: what a wall-clock
        // run reads as the machine's lateness where the stream needed it.
        EXPECT_EQ(result.packetsLate != 0, c.lateToTheBus) << result.packetsLate;
        ASSERT_EQ(late.render.frames(), result.frames);
        ASSERT_EQ(late.capture.frames(), result.capturedFrames);
        ASSERT_GE(onTime.result.frames, result.frames);
        const std::uint64_t missing = onTime.result.frames - result.frames;
        const double end = c.stall.at + c.stall.length;
        // A bus held over the end while the driver still sent starved the device.
        const bool busHeld =
            (c.stall.late == Late::bus || c.stall.late == Late::everything) && c.stall.at < seconds;
        if (c.phaseMoves) {
            EXPECT_GE(result.renderFramesLost, missing);
            EXPECT_LE(result.renderFramesLost, missing + c.rate / 200);
        } else if (end <= seconds || !busHeld) {
            EXPECT_EQ(result.renderFramesLost, missing);
        } else {
            // Never less than the file lacks, and no more than the stall
            // held the device past the run's end.
            EXPECT_GT(result.renderFramesLost, missing);
            EXPECT_LE(result.renderFramesLost,
                      missing + static_cast<std::uint64_t>((end - seconds) * c.rate));
        }
        const auto played = driverhost::testing::WalkRamp(late.render, result.delayFrames);
        EXPECT_EQ(result.staleFrames + result.asioRingUnderruns, played.repeated);
        EXPECT_EQ(result.staleFramesSeen, !std::string(c.device).ends_with("-asio"));
        const auto captured = driverhost::testing::WalkCount(late.capture);
        EXPECT_EQ(captured.repeated, 0u);
        EXPECT_EQ(captured.skipped != 0, c.lateToTheBus || c.stall.late == Late::capture);
        EXPECT_EQ(result.captureLosses.lost, captured.skipped);
        EXPECT_EQ(result.captureLosses.repeated, 0u);
        EXPECT_LE(result.captureOverrunFrames, result.captureLosses.lost);
        const auto n = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
        std::printf("%s: render %llu lost (the file lacks %llu), %llu stale (the ramp repeats "
                    "%llu); capture %llu lost (the count skips %llu)\n",
                    c.name, n(result.renderFramesLost), n(missing),
                    n(result.staleFrames + result.asioRingUnderruns), n(played.repeated),
                    n(result.captureLosses.lost), n(captured.skipped));
    }
}

// The microphone's reader late by more than its buffer, up to seconds: the
// frames it could not read are lost, as many as its file lacks against the
// same run on time, however far round its 16-bit count the gap goes (past
// half of it, the nearest way round would read the gap as repeats).
TEST(HostLosses, AReaderLateByAnyLengthLosesWhatItsFileLacks) {
    constexpr double seconds = 3.5;
    const HeldBack onTime = RunHeldBack("uac1", 48000, seconds, std::nullopt);
    ASSERT_EQ(onTime.result.status, kernel::STATUS_SUCCESS) << onTime.result.failure;
    EXPECT_FALSE(onTime.result.lostFrames());
    for (const double length : {0.8, 1.5, 3.0}) {
        SCOPED_TRACE(length);
        const HeldBack late =
            RunHeldBack("uac1", 48000, seconds,
                        driverhost::Stall{driverhost::Stall::Late::capture, 0.3, length});
        const RunResult& result = late.result;
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        ASSERT_EQ(late.capture.frames(), result.capturedFrames);
        ASSERT_GT(onTime.result.capturedFrames, result.capturedFrames);
        EXPECT_EQ(result.captureLosses.lost, onTime.result.capturedFrames - result.capturedFrames);
        // All but what the reader's buffer of 50 ms held.
        EXPECT_GE(result.captureLosses.lost, static_cast<std::uint64_t>((length - 0.05) * 48000));
        EXPECT_EQ(result.captureLosses.repeated, 0u);
        EXPECT_EQ(result.captureLosses.discontinuities, 1u);
        EXPECT_EQ(result.renderFramesLost + result.staleFrames, 0u);
        EXPECT_TRUE(result.lostFrames());
    }
}

// In lockstep nothing is late: every device, on each road it has, with the
// microphone beside it, reports nothing lost (the loss is no longer read
// off the run's length, which the chain's block delay made look short on
// the Q7K2); HostRoads/EveryRoad checks the same of every format.
TEST(HostLosses, EveryDeviceInLockstepLosesNothing) {
    int expected = 0; // every device, and through ASIO those that serve it
    for (const driverhost::DeviceModel& model : driverhost::DeviceModels()) {
        for (const bool asio : {false, true}) {
            if (asio && !model.asio) continue;
            ++expected;
            SCOPED_TRACE(std::string(model.name) + (asio ? " through ASIO" : ""));
            const io::Registry registry;
            const testkit::TempFolder folder;
            Options options = Lockstep(model.name, Signal::sine, 0.3);
            options.asio = asio;
            options.captureOut = (folder.path() / "capture.wav").string();
            const RunResult result = driverhost::runDriverHost(options);
            // A device that fails is named and the others still run.
            EXPECT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
            if (result.status != kernel::STATUS_SUCCESS) continue;
            EXPECT_GT(result.frames, 0u);
            EXPECT_EQ(result.renderFramesLost, 0u);
            EXPECT_EQ(result.packetsLate, 0u);
            EXPECT_FALSE(result.lostFrames());
        }
    }
    EXPECT_GE(expected, 11);
}

// A 7.1 ramp into the stereo headset, every channel the same: the fold sums
// them past full scale once the ramp passes a fifth of it, and the count
// shows the samples clipped; the stereo sine at -6 dBFS never reaches it,
// nor the 7.1 sine, played lower in each channel so that its fold does not,
// nor the README's 7.1 example, a channel at a time.
TEST(HostLosses, SamplesAtFullScaleAreCounted) {
    const struct {
        const char* name;
        const char* device;
        std::uint16_t channels; // 0: what the device takes
        Signal signal;
        double seconds;
        bool clips;
    } cases[] = {
        {"the stereo sine", "uac1", 0, Signal::sine, 0.2, false},
        {"the 7.1 sine", "t6l1", 8, Signal::sine, 0.2, false},
        {"the 7.1 ramp", "t6l1", 8, Signal::ramp, 0.5, true},
        {"the 7.1 bursts", "t6l1", 8, Signal::channels, 1.6, false},
    };
    const io::Registry registry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = Lockstep(c.device, c.signal, c.seconds);
        options.channels = c.channels;
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        if (c.clips) {
            EXPECT_GT(result.fullScaleSamples, result.frames / 2) << result.frames << " frames";
        } else {
            EXPECT_EQ(result.fullScaleSamples, 0u);
        }
    }
}

} // namespace
