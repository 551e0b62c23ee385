// The run on the real clock with its streams restarted: the bus's wakes are
// held back for longer than the transfers in flight last, as a loaded
// machine holds back the clock's service, so the driver's next transfers
// miss their slots and it starts both streams again. Meanwhile the clock's
// service thread changes the simulated device (its interface settings, its
// controls) while the run's thread samples what the device streams, so
// ThreadSanitizer runs this too (label realclock, its only real-clock
// case). It passes on what holds at any speed: the run ends, the losses
// show, and every count agrees with the files; never on timing.
#include "platform/io/registry.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/tests/count_walk.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using driverhost::Options;
using driverhost::RunResult;

TEST(HostRealClock, ARestartedStreamIsCountedAsItsFilesShowIt) {
    const io::Registry registry;
    const testkit::TempFolder folder;
    Options options; // the run command's device and format, on the real clock
    options.signal = driverhost::Signal::ramp;
    options.seconds = 0.6;
    options.out = (folder.path() / "out.wav").string();
    options.captureOut = (folder.path() / "capture.wav").string();
    ASSERT_FALSE(options.lockstep);
    const RunResult result = driverhost::runDriverHost(
        options, driverhost::Stall{driverhost::Stall::Late::bus, 0.2, 0.06});
    ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
    EXPECT_EQ(result.poolBlocksLeft, 0u);
    EXPECT_EQ(result.threadsLeft, 0u);

    // The hold outlasts the 15 ms in flight: slots passed with no packet,
    // the transfers sent after it came too late for theirs, and the run
    // says it lost frames.
    EXPECT_GT(result.gaps, 0u);
    EXPECT_GT(result.renderFramesLost, 0u);
    EXPECT_GT(result.packetsLate, 0u);
    EXPECT_TRUE(result.lostFrames());

    // What the files hold is what the report counted.
    const auto render = driverhost::testing::ReadWav(options.out);
    const auto capture = driverhost::testing::ReadWav(options.captureOut);
    ASSERT_TRUE(render && capture);
    EXPECT_EQ(render->frames(), result.frames);
    EXPECT_EQ(capture->frames(), result.capturedFrames);
    ASSERT_EQ(capture->blockAlign, 2u); // the microphone's 16-bit count, mono
    const driverhost::testing::Walked count =
        driverhost::testing::Walk(driverhost::testing::FirstChannel(*capture),
                                  driverhost::testing::CountRange(*capture), true);
    EXPECT_EQ(count.unclear, 0u);
    EXPECT_GT(result.captureLosses.lost, 0u); // the restart cost the microphone frames too
    EXPECT_EQ(result.captureLosses.lost, count.skipped);
    EXPECT_EQ(result.captureLosses.repeated, count.repeated);
}

} // namespace
