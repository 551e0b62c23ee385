// The program as a process, as a user meets it: a signal at a chosen
// frame of a lockstep run, a report standard output cannot take, standard
// error closed; the streams set up as a shell leaves them.
#include "platform/kernel/debug_print.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/as_typed.h"
#include "tools/driver-host/tests/child_process.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using driverhost::testing::ReportFigure;
using driverhost::testing::Stream;

constexpr double Rate = 48000;
// Frames the device receives past the moment its stream stops: the three
// 5 ms transfers in flight, a frame a millisecond over the rate each.
constexpr double PastTheEnd = 735;

// SIGINT, SIGTERM and SIGHUP from the play's start (the pins close at once)
// to its last steps stop the play at the next step, the files holding what
// was played and the frames in flight, the report saying when; after the
// play they change nothing. SIGQUIT, SIGKILL or a second SIGINT leave only
// files that open, none empty, the device's holding the frames received.
TEST(HostProgram, ASignalEndsTheRunAsItsEndWould) {
    struct Case {
        std::string name;
        int signal;
        std::uint64_t atFrame;
        int status; // minus the signal's number: the signal ended the program
        std::vector<std::string> device = {};
    };
    std::vector<Case> cases = {
        {"SIGINT as the play starts", SIGINT, 0, 130},
        {"SIGINT early", SIGINT, 1440, 130},
        {"SIGTERM midway", SIGTERM, 48000, 143},
        {"SIGINT near the end", SIGINT, 94800, 130},
        {"SIGINT midway through ASIO", SIGINT, 48000, 130, {"--device", "uac1-asio", "--asio"}},
        {"SIGINT once the play is over", SIGINT, 96000, 0},
    };
    const std::pair<std::uint64_t, const char*> moments[] = {
        {0, "as the play starts"}, {480, "at 0.01 s"}, {2400, "at 0.05 s"},
        {9600, "at 0.2 s"},        {48000, "midway"},
    };
    // SIGINT twice: the first is noted, the second ends the program.
    for (const auto& [frame, when] : moments) {
        if (frame != 0) cases.push_back({std::string("SIGHUP ") + when, SIGHUP, frame, 129});
        for (const auto& [signal, name] :
             {std::pair{SIGQUIT, "SIGQUIT "}, {SIGKILL, "SIGKILL "}, {SIGINT, "SIGINT twice "}})
            cases.push_back({name + std::string(when), signal, frame, -signal});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string out = (folder.path() / "o.wav").string();
        const std::string capture = (folder.path() / "c.wav").string();
        driverhost::RunHooks hooks;
        hooks.atFrame = c.atFrame;
        hooks.onFrame = [signal = c.signal, ends = c.status < 0] {
            // (No core file of SIGQUIT's in the test's folder.)
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::prctl(PR_SET_DUMPABLE, 0);
            std::raise(signal);
            if (ends) std::raise(signal);
        };
        std::vector<std::string> arguments = {"--lockstep", "--out", out, "--capture-out", capture};
        arguments.insert(arguments.end(), c.device.begin(), c.device.end());
        const driverhost::testing::Ran ran =
            driverhost::testing::ForkProgram(arguments, folder.path(), hooks);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        if (c.status < 0) {
            const auto left = driverhost::testing::ExpectEveryFileLeftOpens(folder.path());
            EXPECT_EQ(left.contains("o.wav"), c.atFrame > 0);
            EXPECT_GE(left.contains("o.wav") ? left.at("o.wav") : c.atFrame, c.atFrame);
            continue;
        }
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
        const std::string name = c.name.substr(0, c.name.find(' '));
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

// The report standard output cannot take goes to standard error after the
// reason, the file written, status 1; Ctrl-C on `driver-host | tee log`
// (the pipe's reader gone too) keeps the signal's status, and a refusal,
// which writes nothing to standard output, its own.
TEST(HostProgram, AReportStandardOutputCannotTakeGoesToStandardError) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "o.wav").string();
    const std::vector<std::string> run = {"--lockstep", "--seconds", "0.2", "--out", out};
    const std::string cannot = "driver-host: the report could not be written to standard output";
    const std::string follows = "; it follows here\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Stream stream;
        int status;
        std::string reason;
        std::uint64_t ctrlCAtFrame = 0; // SIGINT, when not 0
    } cases[] = {
        {"at /dev/full", run, Stream::full, 1, cannot + " (No space left on device)" + follows},
        {"closed", run, Stream::closed, 1, cannot + " (standard output is closed)" + follows},
        {"a pipe nobody reads", run, Stream::brokenPipe, 1, cannot + " (Broken pipe)" + follows},
        {"Ctrl-C on a pipeline", run, Stream::brokenPipe, 130, cannot + " (Broken pipe)" + follows,
         4800},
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
        driverhost::RunHooks ctrlC;
        ctrlC.atFrame = c.ctrlCAtFrame;
        ctrlC.onFrame = [] { std::raise(SIGINT); };
        const driverhost::testing::Ran ran =
            c.ctrlCAtFrame != 0
                ? driverhost::testing::ForkProgram(c.arguments, folder.path(), ctrlC, {c.stream})
                : driverhost::testing::RunProgram(c.arguments, folder.path(), {c.stream});
        EXPECT_EQ(ran.status, c.status) << ran.err;
        const std::size_t reason = ran.err.find(c.reason);
        EXPECT_NE(reason, std::string::npos) << ran.err;
        const auto wav = driverhost::testing::ReadWav(out);
        if (c.status == 2) {
            EXPECT_FALSE(wav);
            continue;
        }
        ASSERT_TRUE(wav);
        const std::string report =
            reason == std::string::npos ? "" : ran.err.substr(reason + c.reason.size());
        EXPECT_EQ(ReportFigure(report, "frames"), static_cast<double>(wav->frames())) << ran.err;
        EXPECT_EQ(ReportFigure(report, "pool blocks left"), 0.0) << ran.err;
        EXPECT_GT(wav->frames(), c.ctrlCAtFrame != 0 ? c.ctrlCAtFrame : 0.2 * Rate);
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
