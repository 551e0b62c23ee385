// The program as a process, as a user meets it: SIGINT and SIGTERM at a
// moment of the run end it as its end would (the device removed, both WAV
// files finished with headers that match their data, the report saying
// when, exit status 130 or 143); the report to standard output closed,
// full or a pipe nobody reads fails the program with status 1 and the
// reason; standard error closed leaves the debug prints out of the WAV
// file. The signals are sent in lockstep, when the device has received a
// chosen number of frames; the streams are set up as a shell leaves them.
#include "platform/kernel/debug_print.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/as_typed.h"
#include "tools/driver-host/tests/child_process.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using driverhost::testing::ReportFigure;
using driverhost::testing::Stream;

constexpr double Rate = 48000;
// Frames the device receives past the moment its stream stops: the three
// 5 ms transfers in flight, a frame a millisecond over the rate each.
constexpr double PastTheEnd = 735;

// A signal as the play starts (before its first step: the pins close at
// once, the files keeping what the device was sent meanwhile), early
// (0.03 s), midway and on one of the last steps of a two-second run: the
// play stops at the next step, the files hold what was played and the
// frames in flight, and the report says when, in its last lines and on
// standard error. A signal once the play is over (while the streams close)
// changes nothing.
TEST(HostProgram, ASignalEndsTheRunAsItsEndWould) {
    const struct {
        const char* name;
        int signal;
        std::uint64_t atFrame;
        int status;
        std::vector<std::string> device = {};
    } cases[] = {
        {"SIGINT as the play starts", SIGINT, 0, 130},
        {"SIGINT early", SIGINT, 1440, 130},
        {"SIGTERM midway", SIGTERM, 48000, 143},
        {"SIGINT near the end", SIGINT, 94800, 130},
        {"SIGINT midway through ASIO", SIGINT, 48000, 130, {"--device", "uac1-asio", "--asio"}},
        {"SIGINT once the play is over", SIGINT, 96000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string out = (folder.path() / "o.wav").string();
        const std::string capture = (folder.path() / "c.wav").string();
        driverhost::RunHooks hooks;
        hooks.atFrame = c.atFrame;
        hooks.onFrame = [signal = c.signal] { std::raise(signal); };
        std::vector<std::string> arguments = {"--lockstep", "--out", out, "--capture-out", capture};
        arguments.insert(arguments.end(), c.device.begin(), c.device.end());
        const driverhost::testing::Ran ran =
            driverhost::testing::ForkProgram(arguments, folder.path(), hooks);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        ASSERT_NO_FATAL_FAILURE(driverhost::testing::ExpectFilesAsReported(ran, out, capture));
        const std::optional<double> frames = ReportFigure(ran.out, "frames");
        ASSERT_TRUE(frames);
        // The transfers in flight reach the device after the frame that
        // brought the signal.
        EXPECT_GT(*frames, static_cast<double>(c.atFrame));
        if (c.status == 0) {
            EXPECT_EQ(ran.out.find("cut short"), std::string::npos) << ran.out;
            continue;
        }
        const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
        const double after = driverhost::testing::CutShortAfter(ran.out, name);
        // The signal came at the step that brought the frame, the play
        // stopped before the next: within a step of 10 ms and the stream's
        // start (at once when it came before the first step).
        EXPECT_GE(after, c.atFrame / Rate) << ran.out;
        EXPECT_LE(after, c.atFrame / Rate + (c.atFrame == 0 ? 0 : 0.02)) << ran.out;
        EXPECT_NE(ran.err.find("driver-host: the run was cut short by " + name + " after "),
                  std::string::npos)
            << ran.err;
        EXPECT_LE(*frames, after * Rate + PastTheEnd);
    }
}

// The report that cannot be written: the run plays and writes its file,
// then the program fails with status 1 and says why on standard error. A
// refusal, which writes nothing to standard output, keeps its status.
TEST(HostProgram, AReportThatCannotBeWrittenFailsTheProgram) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::vector<std::string> run = {"--lockstep", "--seconds", "0.2", "--out", out};
    const std::string cannot = "driver-host: the report could not be written to standard output";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Stream stream;
        int status;
        std::string reason;
    } cases[] = {
        {"at /dev/full", run, Stream::full, 1, cannot + " (No space left on device)\n"},
        {"closed", run, Stream::closed, 1,
         "driver-host: the report was not written: standard output is closed\n"},
        {"a pipe nobody reads", run, Stream::brokenPipe, 1, cannot + " (Broken pipe)\n"},
        {"closed, the run refused",
         {"--lockstep", "--seconds", "0.01"},
         Stream::closed,
         2,
         "driver-host: --seconds 0.01 is too short for the signal to reach the device: 0.1 s at "
         "least\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        const driverhost::testing::Ran ran =
            driverhost::testing::RunProgram(c.arguments, folder.path(), {c.stream});
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
        const auto wav = driverhost::testing::ReadWav(out);
        EXPECT_EQ(wav && wav->frames() > 0.2 * Rate, c.status == 1);
    }
}

// Standard input and error closed, with the debug prints asked for: no
// file of the run takes descriptor 0 or 2, so a print that comes while
// both WAV files are open (here one made on purpose, longer than a header,
// when the device has received a tenth of a second) goes nowhere, and
// each file holds only what the device received and the microphone gave.
TEST(HostProgram, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::string capture = (folder.path() / "c.wav").string();
    const std::string print =
        "a debug print of the driver's, come while the files are open, longer than a header\n";
    driverhost::RunHooks hooks;
    hooks.atFrame = 4800;
    hooks.onFrame = [&print] { kernel::debugPrint("%s", print.c_str()); };
    const driverhost::testing::Ran ran = driverhost::testing::ForkProgram(
        {"--lockstep", "--seconds", "0.3", "--out", out, "--capture-out", capture, "--debug-print"},
        folder.path(), hooks, {Stream::file, Stream::closed, true});
    EXPECT_EQ(ran.status, 0) << ran.out;
    ASSERT_NO_FATAL_FAILURE(driverhost::testing::ExpectFilesAsReported(ran, out, capture));
    for (const std::string& file : {out, capture}) {
        // (A header written over the print's start would leave its end.)
        EXPECT_EQ(driverhost::testing::ReadText(file).find("longer than a header"),
                  std::string::npos)
            << file;
    }
}

} // namespace
