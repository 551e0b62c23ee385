// Ctrl-C on the real clock, as a user presses it: the built program plays
// in real time, and SIGINT comes once its WAV file holds half a second (the
// file watched as it grows, not a timer). The run ends as its end would:
// status 130, the report saying when, both files whole and holding what the
// report counts. On the wall clock, so labelled realtime.
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/child_process.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

// Waits, as the folder's files change, until the file holds `bytes`; false
// when it never does within the hang guard.
bool AwaitFileBytes(int watch, const std::string& file, off_t bytes) {
    for (;;) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && status.st_size >= bytes) return true;
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) return false; // a hang guard only
        char events[4096];
        if (::read(watch, events, sizeof events) <= 0) return false;
    }
}

TEST(HostProgramRealTime, CtrlCEndsARealClockRunAsItsEndWould) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::string capture = (folder.path() / "c.wav").string();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_MODIFY | IN_CREATE), 0);
    const pid_t child = driverhost::testing::StartProgram(
        {"--seconds", "30", "--out", out, "--capture-out", capture}, folder.path());
    ASSERT_GT(child, 0);
    const bool half = AwaitFileBytes(watch, out, 44 + 24000 * 4);
    ::close(watch);
    ::kill(child, SIGINT);
    const driverhost::testing::Ran ran = driverhost::testing::WaitProgram(child, folder.path());
    ASSERT_TRUE(half) << "the file never held half a second";
    EXPECT_EQ(ran.status, 130) << ran.err;
    const std::string label = "cut short by SIGINT after ";
    const std::size_t at = ran.out.find(label);
    ASSERT_NE(at, std::string::npos) << ran.out;
    const double after = std::stod(ran.out.substr(at + label.size()));
    EXPECT_GE(after, 0.5);
    EXPECT_LT(after, 30.0);
    const auto wav = driverhost::testing::ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(static_cast<double>(wav->frames()),
              driverhost::testing::ReportFigure(ran.out, "frames"));
    EXPECT_GE(wav->frames(), 24000u);
    const auto microphone = driverhost::testing::ReadWav(capture);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(static_cast<double>(microphone->frames()),
              driverhost::testing::ReportFigure(ran.out, "captured frames"));
    EXPECT_EQ(driverhost::testing::ReportFigure(ran.out, "pool blocks left"), 0.0);
}

} // namespace
