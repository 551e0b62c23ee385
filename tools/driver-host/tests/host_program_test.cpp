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

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using driverhost::testing::ReportFigure;
using driverhost::testing::Stream;

constexpr double Rate = 48000;
// Frames the device receives past the moment its stream stops: the three
// 5 ms transfers in flight, a frame a millisecond over the rate each.
constexpr double PastTheEnd = 735;

// The files of a run as a reader finds them, against the report: each a
// whole WAV file, its header's sizes the file's, holding every frame the
// report counts; the device removed with nothing left behind.
void ExpectFilesAsReported(const driverhost::testing::Ran& ran, const std::string& out,
                           const std::string& capture) {
    const auto wav = driverhost::testing::ReadWav(out);
    ASSERT_TRUE(wav) << out;
    EXPECT_EQ(static_cast<double>(wav->frames()), ReportFigure(ran.out, "frames"));
    const auto microphone = driverhost::testing::ReadWav(capture);
    ASSERT_TRUE(microphone) << capture;
    EXPECT_EQ(static_cast<double>(microphone->frames()), ReportFigure(ran.out, "captured frames"));
    EXPECT_EQ(ReportFigure(ran.out, "pool blocks left"), 0.0) << ran.out;
}

// The seconds the report says the run played before the signal, or -1.
double CutShortAfter(const std::string& report, const std::string& signal) {
    const std::string label = "cut short by " + signal + " after ";
    const std::size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::stod(report.substr(at + label.size()));
}

// A signal early (0.03 s), midway and on one of the last steps of a
// two-second run: the play stops at the next step, the files hold
// what was played and the frames in flight, and the report says when, in
// its last lines and on standard error.
TEST(HostProgram, ASignalEndsTheRunAsItsEndWould) {
    const struct {
        const char* name;
        int signal;
        std::uint64_t atFrame;
        int status;
        const char* signalName;
        std::vector<std::string> device = {};
    } cases[] = {
        {"SIGINT early", SIGINT, 1440, 130, "SIGINT"},
        {"SIGINT midway", SIGINT, 48000, 130, "SIGINT"},
        {"SIGTERM midway", SIGTERM, 48000, 143, "SIGTERM"},
        {"SIGINT near the end", SIGINT, 94800, 130, "SIGINT"},
        {"SIGINT midway through ASIO",
         SIGINT,
         48000,
         130,
         "SIGINT",
         {"--device", "uac1-asio", "--asio"}},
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
        const double after = CutShortAfter(ran.out, c.signalName);
        // The signal came at the step that brought the frame, the play
        // stopped before the next: within a step of 10 ms and the stream's
        // start.
        EXPECT_GE(after, c.atFrame / Rate) << ran.out;
        EXPECT_LE(after, c.atFrame / Rate + 0.02) << ran.out;
        EXPECT_LT(after, 2.0);
        EXPECT_NE(ran.err.find(std::string("driver-host: the run was cut short by ") +
                               c.signalName + " after "),
                  std::string::npos)
            << ran.err;
        ASSERT_NO_FATAL_FAILURE(ExpectFilesAsReported(ran, out, capture));
        const std::optional<double> frames = ReportFigure(ran.out, "frames");
        ASSERT_TRUE(frames);
        EXPECT_GE(*frames, static_cast<double>(c.atFrame));
        EXPECT_LE(*frames, after * Rate + PastTheEnd);
    }
}

// A signal as the play starts, before its first step: the pins close at
// once, and both files hold what the device was sent and the microphone
// handed on meanwhile (the transfers in flight at the start), whole, as
// the report counts it.
TEST(HostProgram, ASignalAsThePlayStartsKeepsWhatTheDeviceWasSent) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::string capture = (folder.path() / "c.wav").string();
    driverhost::RunHooks hooks;
    hooks.onFrame = [] { std::raise(SIGINT); };
    const driverhost::testing::Ran ran = driverhost::testing::ForkProgram(
        {"--lockstep", "--out", out, "--capture-out", capture}, folder.path(), hooks);
    EXPECT_EQ(ran.status, 130) << ran.err;
    EXPECT_EQ(CutShortAfter(ran.out, "SIGINT"), 0.0) << ran.out;
    ASSERT_NO_FATAL_FAILURE(ExpectFilesAsReported(ran, out, capture));
    EXPECT_LE(ReportFigure(ran.out, "frames"), PastTheEnd);
}

// A signal once the play is over (while the streams close) changes
// nothing: the run played all its seconds and says so.
TEST(HostProgram, ASignalOnceThePlayIsOverChangesNothing) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::string capture = (folder.path() / "c.wav").string();
    driverhost::RunHooks hooks;
    hooks.atFrame = 96000; // two seconds: the frames in flight come as the streams close
    hooks.onFrame = [] { std::raise(SIGINT); };
    const driverhost::testing::Ran ran = driverhost::testing::ForkProgram(
        {"--lockstep", "--out", out, "--capture-out", capture}, folder.path(), hooks);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find("cut short"), std::string::npos) << ran.out;
    ASSERT_NO_FATAL_FAILURE(ExpectFilesAsReported(ran, out, capture));
    EXPECT_GT(ReportFigure(ran.out, "frames"), 96000.0);
}

// The report that cannot be written: the run plays and writes its files,
// then the program fails with status 1 and says why on standard error.
// A refusal, which writes nothing to standard output, keeps its status.
TEST(HostProgram, AReportThatCannotBeWrittenFailsTheProgram) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::vector<std::string> run = {"--lockstep", "--seconds", "0.2", "--out", out};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Stream stream;
        int status;
        std::string reason;
    } cases[] = {
        {"standard output at /dev/full", run, Stream::full, 1,
         "driver-host: the report could not be written to standard output (No space left on "
         "device)\n"},
        {"standard output closed", run, Stream::closed, 1,
         "driver-host: the report was not written: standard output is closed\n"},
        {"standard output a pipe nobody reads", run, Stream::brokenPipe, 1,
         "driver-host: the report could not be written to standard output (Broken pipe)\n"},
        {"the usage to /dev/full",
         {"--help"},
         Stream::full,
         1,
         "driver-host: the report could not be written to standard output (No space left on "
         "device)\n"},
        {"a refusal with standard output closed",
         {"--lockstep", "--seconds", "0.01"},
         Stream::closed,
         2,
         "driver-host: --seconds 0.01 is too short for the signal to reach the device: 0.1 s at "
         "least\n"},
        {"a clean run", run, Stream::file, 0, ""},
        {"the usage", {"--help"}, Stream::file, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        const driverhost::testing::Ran ran =
            driverhost::testing::RunProgram(c.arguments, folder.path(), c.stream);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
        if (c.arguments == run) {
            const auto wav = driverhost::testing::ReadWav(out);
            ASSERT_TRUE(wav);
            EXPECT_GT(wav->frames(), 0.2 * Rate);
        }
    }
}

// Standard error closed, with the debug prints asked for: no file of the
// run takes descriptor 2, so a print that comes while both WAV files are
// open (here one made on purpose, longer than a header, when the device
// has received a tenth of a second) goes nowhere, and each file holds only
// what the device received and the microphone gave. The built program,
// with standard input closed too, plays clean the same way.
TEST(HostProgram, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::string capture = (folder.path() / "c.wav").string();
    const std::string print =
        "a debug print of the driver's, come while the files are open, longer than a header\n";
    driverhost::RunHooks hooks;
    hooks.atFrame = 4800;
    hooks.onFrame = [&print] { kernel::debugPrint("%s", print.c_str()); };
    const std::vector<std::string> run = {"--lockstep", "--seconds",     "0.3",   "--out",
                                          out,          "--capture-out", capture, "--debug-print"};
    const driverhost::testing::Ran ran =
        driverhost::testing::ForkProgram(run, folder.path(), hooks, Stream::closed);
    EXPECT_EQ(ran.status, 0) << ran.out;
    ASSERT_NO_FATAL_FAILURE(ExpectFilesAsReported(ran, out, capture));
    for (const std::string& file : {out, capture}) {
        const std::string bytes = driverhost::testing::ReadText(file);
        // (A header written over the print's start would leave its end.)
        EXPECT_EQ(bytes.find("longer than a header"), std::string::npos) << file;
    }

    const driverhost::testing::Ran built =
        driverhost::testing::RunProgram(run, folder.path(), Stream::file, Stream::closed, true);
    EXPECT_EQ(built.status, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectFilesAsReported(built, out, capture));
}

} // namespace
