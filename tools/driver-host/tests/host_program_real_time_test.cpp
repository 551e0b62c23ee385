// The built program on the real clock, as a user meets it: Ctrl-C once its
// WAV file holds half a second, or its process stopped (SIGSTOP) near and
// at the end of its play and let go on (SIGCONT), as a laptop that
// suspends or a busy machine stops it. The moments are read off its WAV
// file as it grows (the stops from its first frames) and the stops last on
// the wall clock, so labelled realtime. The report agrees with the files
// it left, whatever the machine did besides, so nothing here is skipped
// for a loaded machine: both files whole and holding what the report
// counts, never fewer frames than they held when the signal came; the
// device's frames lost at least those the run's length lacks in its file
// (it played on with no data to the stream's stop); the microphone's lost
// and repeated frames those its count skipped and went back over; the
// render frames stale those the ramp went back over; a stop longer than the
// audio in flight while the device played never reported clean. The release
// 2 device's 32-bit samples keep both counts far from their wrap.
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/child_process.h"
#include "tools/driver-host/tests/count_walk.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

namespace {

using driverhost::testing::ReportFigure;

// Waits, as the folder's files change, until the file holds more than
// `bytes`; false when it never does within the hang guard.
bool AwaitFileBytes(const std::filesystem::path& folder, const std::string& file, off_t bytes) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    bool held =
        watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE) >= 0;
    for (char events[4096]; held;) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && status.st_size > bytes) break;
        pollfd ready{watch, POLLIN, 0};
        held = ::poll(&ready, 1, 60000) > 0 && ::read(watch, events, sizeof events) > 0;
    }
    if (watch >= 0) ::close(watch);
    return held;
}

TEST(HostProgramRealTime, AnInterruptedOrStoppedRunReportsWhatItsFilesHold) {
    using std::chrono::milliseconds;
    constexpr std::int64_t rate = 48000, seconds = 2;
    constexpr std::int64_t transferFrames = 240; // of 5 ms
    constexpr std::uint16_t frameBytes = 8;      // 32-bit stereo
    const struct {
        const char* name;
        std::int64_t frames; // the file holds more than these first
        milliseconds at;     // then
        int signal;          // SIGINT, or SIGSTOP and SIGCONT `stopped` later
        milliseconds stopped;
        bool loses; // the stop fell while the device played
    } cases[] = {
        {"Ctrl-C once the file holds 0.5 s", rate / 2, {}, SIGINT, {}, false},
        {"stopped 0.2 s, 0.4 s before the end", 0, milliseconds(1600), SIGSTOP, milliseconds(200),
         true},
        {"stopped 0.5 s over the end", 0, milliseconds(1800), SIGSTOP, milliseconds(500), true},
        {"stopped 0.05 s at the end", 0, milliseconds(1950), SIGSTOP, milliseconds(50), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string out = (folder.path() / "out.wav").string();
        const std::string capture = (folder.path() / "capture.wav").string();
        const pid_t child = driverhost::testing::StartProgram(
            {"--device", "uac2", "--bits", "32", "--signal", "ramp", "--seconds",
             std::to_string(seconds), "--system-root", folder.path().string(), "--out", out,
             "--capture-out", capture},
            folder.path());
        ASSERT_GT(child, 0);
        const bool began = AwaitFileBytes(folder.path(), out, 44 + frameBytes * c.frames);
        std::this_thread::sleep_for(c.at);
        const bool sent = ::kill(child, c.signal) == 0;
        std::this_thread::sleep_for(c.stopped);
        if (c.signal == SIGSTOP) ::kill(child, SIGCONT);
        const driverhost::testing::Ran ran = driverhost::testing::WaitProgram(child, folder.path());
        ASSERT_TRUE(began && sent) << ran.err;
        ASSERT_NO_FATAL_FAILURE(driverhost::testing::ExpectFilesAsReported(ran, out, capture));
        const auto figure = [&ran](const char* name) {
            const std::optional<double> value = ReportFigure(ran.out, name);
            EXPECT_TRUE(value) << name;
            return static_cast<std::uint64_t>(value.value_or(0));
        };
        const std::uint64_t lost = figure("render frames lost"),
                            stale = figure("render frames stale");
        const std::uint64_t captureLost = figure("capture frames lost");
        const std::uint64_t captureRepeated = figure("capture frames repeated");
        const bool reportedLoss = lost + stale + captureLost + captureRepeated +
                                      figure("packet slots missed") + figure("underruns") +
                                      figure("capture frames dropped unread") !=
                                  0;
        // The exit status and the loss line say what the figures say.
        if (c.signal == SIGINT) {
            EXPECT_EQ(ran.status, 130) << ran.err;
            const double after = driverhost::testing::CutShortAfter(ran.out, "SIGINT");
            EXPECT_GE(after, 0.5) << ran.out;
            EXPECT_LT(after, seconds) << ran.out;
        } else {
            EXPECT_EQ(ran.status, reportedLoss ? 1 : 0) << ran.err;
        }
        EXPECT_EQ(ran.err.find("the run lost frames") != std::string::npos, reportedLoss);
        if (c.loses) {
            EXPECT_TRUE(reportedLoss);
        }

        const auto wav = driverhost::testing::ReadWav(out);
        const auto microphone = driverhost::testing::ReadWav(capture);
        ASSERT_EQ(wav->blockAlign, frameBytes);
        EXPECT_GT(static_cast<std::int64_t>(wav->frames()), c.frames); // none taken back
        // What the run's length lacks in the file: the signal's frames from
        // its first to the end, less those the file holds from its first
        // (up to a transfer and a bus frame short on time).
        const auto delay = static_cast<std::int64_t>(figure("delay to the device"));
        const std::int64_t played = static_cast<std::int64_t>(wav->frames()) - delay + 256;
        const std::int64_t lacking = seconds * rate - played - (transferFrames + rate / 1000);
        if (c.signal == SIGSTOP && lacking > 0) {
            EXPECT_GE(static_cast<std::int64_t>(lost), lacking);
        }
        const auto count = driverhost::testing::WalkCount(*microphone);
        EXPECT_EQ(captureLost, count.skipped);
        EXPECT_EQ(captureRepeated, count.repeated);
        const auto ramp = driverhost::testing::WalkRamp(*wav, delay);
        EXPECT_EQ(stale, ramp.repeated);
        std::printf("%s: render %llu lost (the file lacks %lld), %llu stale; capture %llu lost, "
                    "%llu repeated; exit %d\n",
                    c.name, static_cast<unsigned long long>(lost), static_cast<long long>(lacking),
                    static_cast<unsigned long long>(stale),
                    static_cast<unsigned long long>(captureLost),
                    static_cast<unsigned long long>(captureRepeated), ran.status);
    }
}

} // namespace
