// The host as the run command plays it, but on the real clock: two seconds
// of the sine through the render pin, the microphone's pin beside it. What
// the device received lasts the run's seconds, and the sine reaches it at
// its own level. The system's threads, timers and bus frames follow the
// wall clock here, so these tests carry the label "realtime" (a sanitized
// build leaves them out) and run one at a time. A loaded machine may not
// keep up with the clock: each run is watched by timed waits of the test's
// own (WakeLateness) and by the clock service's note of its own wakes. The
// transfers the engine keeps in flight carry the device through a wake that
// comes late by less than their audio. The stream's start has no such
// cover: the driver asks for its first transfer two frames after the bus
// frame it read, and a transfer that reaches the bus after its slot began
// makes it restart the stream after a pause, a tenth of a second of the
// signal lost (and counted). The bus counts such packets, late for their
// slot. So a run that lost frames is skipped, with the figures, only when a
// wake came later than the audio in flight or the bus received packets
// after their slots, and fails when the machine kept up with both.
#include "platform/io/registry.h"
#include "platform/kernel/real_clock_lateness.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/tests/count_walk.h"
#include "tools/driver-host/tests/sine_level.h"
#include "tools/driver-host/tests/wake_lateness.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using driverhost::Options;
using driverhost::RunResult;
using driverhost::SignalSource;

// Frames of a 5 ms transfer at 48 kHz: the unit of what the device receives.
constexpr std::int64_t transferFrames = 240;

// The level of the stereo frames against the sine's own, in dB: the RMS
// over whole periods of the sine, from `first` on, both channels. The RMS
// rather than the peak: the peak is one sample of each period and says
// nothing of the others, so a gain applied to part of the run, a stretch of
// silence or frames lost on the way would pass unseen; every sample counts
// in the RMS.
double LevelOfSine(const driverhost::testing::WavRead& wav, std::size_t first) {
    const std::size_t period = driverhost::testing::SinePeriods(wav);
    const std::size_t count = (wav.frames() - first) / period * period;
    const double both = (driverhost::testing::MeanSquare(wav, 0, first, count) +
                         driverhost::testing::MeanSquare(wav, 1, first, count)) /
                        2;
    return driverhost::testing::PowerDb(both) -
           driverhost::testing::SineRmsOfPeakDb(SignalSource::amplitude);
}

// A run on the real clock and how the machine kept up meanwhile: the later
// of the test's timed waits and the clock service's own wakes (the service
// thread, which fires the bus's timers and runs its deferred calls, may
// have been held back where the test's thread was not; it keeps the
// precedence of the thread that started it), the audio in flight that
// covers it (the run's own figure, which must be there before it can
// excuse anything), and the packets the bus received after their slots.
struct WatchedRun {
    RunResult result;
    std::chrono::microseconds late{0};
    std::chrono::microseconds inFlight{0};
    std::string machine; // the figures, described

    // Whether the machine was late where the stream needed it on time.
    bool machineLate() const { return late > inFlight || result.packetsLate != 0; }
};

// The run command's run with the microphone's pin beside it, watched by the
// test's timed waits; `load` busy threads compete meanwhile.
void WatchRun(const Options& options, unsigned load, std::optional<driverhost::Stall> stall,
              WatchedRun& run) {
    driverhost::testing::Lateness lateness;
    kernel::RealClockLateness service;
    {
        const driverhost::testing::CpuLoad competing(load);
        kernel::resetRealClockLateness(std::chrono::microseconds(0));
        driverhost::testing::WakeLateness watch;
        run.result = driverhost::runDriverHost(options, stall);
        lateness = watch.stop();
        service = kernel::realClockLateness();
        ASSERT_TRUE(load == 0 || competing.ran());
    }
    const RunResult& result = run.result;
    ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
    EXPECT_EQ(result.poolBlocksLeft, 0u);
    ASSERT_GT(lateness.wakes, 0u);
    ASSERT_GT(service.timedWakes, 0u);
    ASSERT_GE(result.inFlightFrames, transferFrames);
    run.inFlight = std::chrono::microseconds(result.inFlightFrames * 1'000'000 / options.rate);
    run.late = std::max(lateness.worst, service.worst);
    const char* const precedence = result.realTimeScheduling
                                       ? "under real-time scheduling"
                                       : "real-time scheduling was not granted";
    run.machine = lateness.describe() + "; " + std::to_string(service.timedWakes) +
                  " timed wakes of the clock service, the latest " +
                  std::to_string(service.worst.count()) + " us late; " +
                  std::to_string(run.inFlight.count()) + " us of audio in flight; " +
                  std::to_string(result.packetsLate) +
                  " packets reached the bus after their slots; " + precedence;
    std::printf("%u competing threads: %s\n", load, run.machine.c_str());
}

// Two seconds of the run command's sine; `load` busy threads compete.
void PlayTwoSecondsOfTheSine(unsigned load) {
    const io::Registry registry;
    const testkit::TempFolder folder;
    Options options; // the run command's: release 1 headset, 16-bit stereo sine at 48 kHz, 2 s
    options.out = (folder.path() / "out.wav").string();
    options.captureOut = (folder.path() / "capture.wav").string();
    ASSERT_FALSE(options.lockstep);
    WatchedRun run;
    WatchRun(options, load, std::nullopt, run);
    if (::testing::Test::HasFatalFailure()) return;
    const RunResult& result = run.result;

    const std::optional<driverhost::testing::WavRead> wav =
        driverhost::testing::ReadWav(options.out);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->frames(), result.frames);
    ASSERT_EQ(wav->blockAlign, 4u);
    const auto frames = static_cast<std::int64_t>(result.frames);

    // The length. The engine filled the first transfers in flight with
    // silence, before the signal's place in the buffer came, and each one it
    // sent after them, one as each came back, with the signal through the
    // limiter; the limiter still holds its delay's frames when the pin stops,
    // and the stop lets the transfers in flight play out. So the signal that
    // reached the device and the frames the limiter kept are the transfers
    // that came back while the pin ran: the run's seconds, counted from the
    // first bus frame after the pin ran (up to a frame later), in whole
    // transfers. That is the seconds, or up to a transfer and a bus frame
    // less; a host that plays on past its end gives more.
    const auto seconds = static_cast<std::int64_t>(options.seconds * options.rate);
    const std::int64_t busFrame = options.rate / 1000;
    ASSERT_GE(result.delayFrames, 0);
    const std::int64_t played = frames - result.delayFrames + result.limiterDelayFrames();

    const bool lost = result.lostFrames() || played < seconds - transferFrames - busFrame;
    const std::string& machine = run.machine;
    const std::chrono::microseconds late = run.late;
    if (lost && run.machineLate())
        GTEST_SKIP() << "the machine did not keep up with the wall clock (" << machine
                     << "): " << result.underruns << " underruns, " << result.gaps
                     << " packet slots without a packet, " << result.renderFramesLost
                     << " render frames lost, " << result.staleFrames << " stale, "
                     << result.captureLosses.lost << " capture frames lost, "
                     << result.captureLosses.repeated << " repeated; " << played << " of "
                     << seconds << " frames played";
    SCOPED_TRACE(machine);
    EXPECT_EQ(result.underruns, 0u);
    EXPECT_EQ(result.gaps, 0u);
    EXPECT_EQ(result.renderFramesLost, 0u);
    EXPECT_EQ(result.staleFrames, 0u);
    EXPECT_FALSE(result.captureLosses.any())
        << result.captureLosses.lost << " lost, " << result.captureLosses.repeated << " repeated";
    EXPECT_EQ(result.inFlightFrames, 3 * transferFrames);
    EXPECT_EQ(result.limiterDelayFrames(), 256);
    // The run ends at its first wake after the end, so a wake that came late
    // plays on past it: by the machine's lateness, in whole transfers, and
    // no further.
    const std::int64_t lateFrames = (late.count() * options.rate + 999'999) / 1'000'000;
    const std::int64_t playedOn =
        (lateFrames + transferFrames - 1) / transferFrames * transferFrames;
    EXPECT_LE(played, seconds + playedOn)
        << "played on past the end further than the machine's lateness explains; transfers "
        << result.transfers;
    EXPECT_GE(played, seconds - transferFrames - busFrame) << "transfers " << result.transfers;

    // The level, from the sine's first frame on.
    ASSERT_GT(frames - result.delayFrames, options.rate);
    EXPECT_NEAR(LevelOfSine(*wav, static_cast<std::size_t>(result.delayFrames)), 0.0, 0.1);
}

TEST(HostRealTime, TwoSecondsOfTheSineReachTheDeviceAtItsLevel) { PlayTwoSecondsOfTheSine(0); }

// Under a competing load of two busy loops on every core the run either
// keeps up, or loses frames while the test's waits measurably woke late and
// is skipped with that figure; it never fails for the machine's load.
TEST(HostRealTime, ALoadedMachineIsToldFromAFault) {
    PlayTwoSecondsOfTheSine(2 * std::max(1u, std::thread::hardware_concurrency()));
}

// A loss the machine did not cause is never excused: the engine's render
// pump held back on purpose for longer than the buffer's margin plays
// frames never written while every wake and transfer came on time. The run
// reports the loss, and the figures that excuse a loaded machine's do not
// excuse it (skipped only when the machine itself was late meanwhile); its
// stale frames are those the ramp in the device's file goes back over.
TEST(HostRealTime, AHostHeldBackOnPurposeIsNotExcused) {
    const io::Registry registry;
    const testkit::TempFolder folder;
    Options options;
    options.seconds = 0.5;
    options.signal = driverhost::Signal::ramp;
    options.out = (folder.path() / "out.wav").string();
    WatchedRun run;
    WatchRun(options, 0, driverhost::Stall{driverhost::Stall::Late::render, 0.2, 0.04}, run);
    if (::testing::Test::HasFatalFailure()) return;
    if (run.machineLate())
        GTEST_SKIP() << "the machine did not keep up with the wall clock (" << run.machine << ")";
    const RunResult& result = run.result;
    EXPECT_TRUE(result.lostFrames());
    const std::optional<driverhost::testing::WavRead> wav =
        driverhost::testing::ReadWav(options.out);
    ASSERT_TRUE(wav);
    const auto ramp = driverhost::testing::WalkRamp(*wav, result.delayFrames);
    EXPECT_GT(ramp.repeated, 0u) << run.machine; // the stale frames reached the device
    EXPECT_TRUE(result.staleFramesSeen);
    EXPECT_EQ(result.staleFrames, ramp.repeated) << run.machine;
}

} // namespace
