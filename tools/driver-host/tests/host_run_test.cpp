// Whole runs of the host in lockstep: what reaches the device is the signal
// after the measured delay, the statistics are the stream's, the system root
// carries the driver's INI file and the registry from run to run, and what
// cannot run says so.
#include "platform/io/registry.h"
#include "platform/io/registry_text.h"
#include "platform/kernel/debug_print.h"
#include "sim/usb/fixtures.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/system_file_refusals.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace {

using driverhost::Options;
using driverhost::RunResult;
using driverhost::Signal;

// Every test here starts from these options: lockstep, 0.25 s unless told otherwise, and the
// device named by release. The refusal test shows the default format is 48000 Hz with 2 channels,
// so a quarter second is 12000 frames, which is why the checks below ask for more than 10000.
Options Lockstep(bool uac2, Signal signal, double seconds = 0.25) {
    Options options;
    options.device = uac2 ? "uac2" : "uac1";
    options.signal = signal;
    options.seconds = seconds;
    options.lockstep = true;
    return options;
}

// Pairs a device release and a signal with the feedback rate the run must report, which is 0 for
// release 1.
struct RunCase {
    const char* name;
    bool uac2;
    Signal signal;
    std::uint32_t feedbackRate;
};

// The device received the signal itself, frame for frame, after the delay
// the host reports; the limiter holds 256 frames of it back.
TEST(HostRun, TheDeviceGetsTheSignalAfterTheReportedDelay) {
    const RunCase cases[] = {
        {"release 1, ramp", false, Signal::ramp, 0},
        {"release 2 with feedback, sweep", true, Signal::sweep, 48000},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is declared inside the loop, so each case runs with its own registry for
        // the length of its run.
        const io::Registry registry;
        // Each case gets a new folder, so one case's WAV files never stand in for another's.
        const testkit::TempFolder folder;
        Options options = Lockstep(c.uac2, c.signal);
        options.out = (folder.path() / "out.wav").string();
        options.captureOut = (folder.path() / "capture.wav").string();
        const RunResult result = driverhost::runDriverHost(options);
        // ASSERT ends this case on a failed run before any file is read, and prints the host's
        // reason.
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        EXPECT_EQ(result.poolBlocksLeft, 0u);
        EXPECT_EQ(result.underruns, 0u);
        EXPECT_EQ(result.gaps, 0u);
        EXPECT_FALSE(result.lostFrames());
        EXPECT_EQ(result.fullScaleSamples, 0u);
        EXPECT_EQ(result.limiterDelayFrames(), 256);
        // Three 5 ms transfers at 48000 Hz are 3 × 240 = 720 frames.
        EXPECT_EQ(result.inFlightFrames, 720); // three 5 ms transfers
        EXPECT_EQ(result.feedbackRate, c.feedbackRate);
        // A quarter second in 5 ms transfers is 50, and the margin of 3 allows for the start and
        // end of the play.
        EXPECT_NEAR(static_cast<double>(result.transfers), 50, 3);
        // This is 5 packets a transfer for release 1 and 40 for release 2, that is one and eight
        // packets a millisecond over 5 ms.
        EXPECT_EQ(result.packets, result.transfers * (c.uac2 ? 40 : 5));
        EXPECT_GT(result.cpuMsPerAudioSecond, 0);

        const std::vector<std::uint8_t> wav = driverhost::testing::ReadFile(options.out);
        // A 44-byte header plus 4 bytes a frame (16-bit stereo) shows every frame the device got
        // reached the file.
        ASSERT_EQ(wav.size(), 44 + result.frames * 4);
        // Only the frames after the delay must match the signal. For example, 12000 frames with a
        // delay of 256 leave 11744 to compare.
        const auto frames = static_cast<std::uint32_t>(result.frames - result.delayFrames);
        ASSERT_GT(frames, 10000u);
        std::vector<std::uint8_t> expected(std::size_t{frames} * 4);
        // The expected frames are generated again from the Playing description the run reports, so
        // the test need not know the stream's format.
        driverhost::SignalSource(*result.playing).fill(expected.data(), frames);
        // This is the first signal frame: past the header and `delayFrames` frames of 4 bytes.
        const auto start = wav.begin() + 44 + result.delayFrames * 4;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), start));
        // Everything the device received before the delay must be silence.
        EXPECT_TRUE(std::all_of(wav.begin() + 44, start, [](std::uint8_t b) { return b == 0; }));

        // The microphone's frames count on without a gap, from where its stream began.
        const std::vector<std::uint8_t> capture = driverhost::testing::ReadFile(options.captureOut);
        // The capture file holds 2 bytes a frame after its 44-byte header.
        ASSERT_EQ(capture.size(), 44 + result.capturedFrames * 2);
        ASSERT_GT(result.capturedFrames, 10000u);
        // Each sample must be the previous plus one. The uint16_t cast makes the wrap from 0xFFFF
        // to 0 count as a step of 1.
        for (std::size_t f = 1; f < result.capturedFrames; ++f) {
            const auto sample = [&capture](std::size_t i) {
                // This assembles a little-endian 16-bit sample from the two bytes of frame i.
                return static_cast<std::uint16_t>(capture[44 + 2 * i] | capture[45 + 2 * i] << 8);
            };
            ASSERT_EQ(static_cast<std::uint16_t>(sample(f) - sample(f - 1)), 1u) << "frame " << f;
        }
    }
}

// Through the ASIO rings the device gets the same signal, frame for frame,
// and every transfer of the waking ring woke the client once.
TEST(HostRun, AsioPlaysTheSignalThroughTheRings) {
    for (const bool uac2 : {false, true}) {
        SCOPED_TRACE(uac2 ? "release 2" : "release 1");
        const io::Registry registry;
        const testkit::TempFolder folder;
        Options options = Lockstep(uac2, Signal::ramp);
        // ASIO devices are named with "-asio" appended, matching the names the refusal test lists.
        options.device += "-asio";
        options.asio = true;
        options.out = (folder.path() / "out.wav").string();
        options.captureOut = (folder.path() / "capture.wav").string();
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        EXPECT_EQ(result.poolBlocksLeft, 0u);
        EXPECT_EQ(result.asioRingUnderruns, 0u);
        // The driver's preferred buffer moves in transfers of 5 ms: one wake each.
        EXPECT_GE(result.asioEvents, 45u);
        // Every wake of the client was answered with exactly one completion.
        EXPECT_EQ(result.asioCompletions, result.asioEvents);
        EXPECT_EQ(result.notifications, 0u); // no wave pin ran
        EXPECT_GT(result.capturedFrames, 10000u);
        const std::vector<std::uint8_t> wav = driverhost::testing::ReadFile(options.out);
        ASSERT_EQ(wav.size(), 44 + result.frames * 4);
        // This keeps the subtraction and the offset below away from a negative delay.
        ASSERT_GE(result.delayFrames, 0);
        const auto frames = static_cast<std::uint32_t>(result.frames - result.delayFrames);
        ASSERT_GT(frames, 10000u);
        std::vector<std::uint8_t> expected(std::size_t{frames} * 4);
        driverhost::SignalSource(*result.playing).fill(expected.data(), frames);
        // Unlike the wave-pin test, the frames before the delay are not checked for silence here.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               wav.begin() + 44 + result.delayFrames * 4));
    }
}

// The INI file in the system root reaches the driver's settings, and the
// registry file keeps them, with what an earlier run left, for the next run.
TEST(HostRun, SystemRootCarriesTheIniFileAndTheRegistryFromRunToRun) {
    // One root serves both runs, so the second run loads the registry file the first one wrote.
    const testkit::TempFolder root;
    const usbsim::FunctionDescription headset = usbsim::fixtures::uac1Headset();
    // The hardware ID is built from the fixture's IDs as four-digit uppercase hex, so the INI's
    // line matches the headset the run uses.
    char hardwareId[64];
    std::snprintf(hardwareId, sizeof hardwareId, "USB\\VID_%04X&PID_%04X&REV_%04X",
                  headset.vendorId, headset.productId, headset.deviceRelease);
    // The INI maps the headset's ID to its HOST section, whose HostMark must show up in the
    // registry file as binary 5A.
    root.write("ZOVRAQ7K2X1.INI", std::string("[VERSION]\r\nVersion = 7\r\n[HALVEX]\r\n") +
                                      hardwareId + " = HOST\r\n[HOST]\r\nHostMark = 0x5A\r\n");
    // This is a value from an earlier run that the host did not create; it must survive both runs.
    root.write("registry.txt", "\\Registry\n\\Registry\\Machine\n\\Registry\\Machine\\Earlier\n"
                               "  \"Kept\" binary 2A\nend\n");
    Options options = Lockstep(false, Signal::sine, 0.05);
    options.systemRoot = root.path().string();
    // The second run proves that what the first one saved is read back and saved again, not only
    // written once.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const io::Registry registry; // each run starts as a program does, from the file
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        const std::string kept = root.read("registry.txt");
        EXPECT_NE(kept.find("\"Kept\" binary 2A\n"), std::string::npos) << kept;
        EXPECT_NE(kept.find("\"HostMark\" binary 5A\n"), std::string::npos) << kept;
        EXPECT_NE(kept.find("\"IniVersion\""), std::string::npos) << kept;
    }
}

// A file of the system root the driver refuses is named with its reason,
// one line each, from the debug prints whether or not they are shown; the
// rest of them stays out of those lines.
TEST(HostRun, TheDriversRefusalsOfSystemFilesAreNamed) {
    // `make` prepares the root for a case, and `line` is the expected start of the single refusal;
    // an empty `line` means nothing may be refused.
    const struct {
        const char* name;
        std::function<void(const testkit::TempFolder&)> make;
        std::string line;
    } cases[] = {
        {"an INI file over 1 MiB",
         [](const testkit::TempFolder& root) {
             // This is one byte over the 1048576-byte limit the refusal names.
             root.write("ZOVRAQ7K2X1.INI", std::string(1024 * 1024 + 1, ';'));
         },
         "refused \\SystemRoot\\ZOVRAQ7K2X1.INI: larger than 1048576 bytes; nothing is "
         "imported"},
        {"a FIFO",
         [](const testkit::TempFolder& root) {
             // The ASSERT inside the lambda ends only the lambda; ASSERT_NO_FATAL_FAILURE below
             // carries its failure up to the case.
             ASSERT_EQ(::mkfifo((root.path() / "ZOVRAQ7K2X1.INI").c_str(), 0644), 0);
         },
         "refused \\SystemRoot\\ZOVRAQ7K2X1.INI: "},
        {"a link out of the root",
         [](const testkit::TempFolder& root) {
             // The target sits beside the root folder rather than in it, so the link leads
             // outside.
             const std::filesystem::path outside =
                 root.path().parent_path() / (root.path().filename().string() + ".ini");
             std::ofstream(outside) << "[VERSION]\r\n";
             std::filesystem::create_symlink(outside, root.path() / "ZOVRAQ7K2X1.INI");
         },
         "refused \\SystemRoot\\ZOVRAQ7K2X1.INI: a link leading outside "},
        {"nothing to refuse", [](const testkit::TempFolder&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder root;
        ASSERT_NO_FATAL_FAILURE(c.make(root));
        Options options = Lockstep(false, Signal::sine, 0.05);
        options.systemRoot = root.path().string();
        const io::Registry registry;
        // Clearing the log leaves only this run's prints to be searched.
        kernel::clearDebugLog();
        const RunResult result = driverhost::runDriverHost(options);
        EXPECT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        const std::vector<std::string> lines = driverhost::RefusedSystemFiles(kernel::debugLog());
        // The linked file lies outside the temporary folder and is removed by hand. For the other
        // cases nothing is there, and remove just returns false.
        std::filesystem::remove(root.path().parent_path() /
                                (root.path().filename().string() + ".ini"));
        if (c.line.empty()) {
            // gtest evaluates the message only on failure, when `lines` is not empty, so front()
            // has an element.
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "none" : lines.back());
        // rfind from position 0 is a prefix test. The FIFO and link cases fix only the start of
        // the reason.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    }
}

TEST(HostRun, RefusesWhatCannotRunAndSaysWhat) {
    const testkit::TempFolder root;
    // A registry file cut off mid-entry is used only by the final run below. The case that names
    // this file as --out must be refused without touching it.
    root.write("registry.txt", "\\Registry\n\"cut short");
    const struct {
        const char* name;
        Options options;
        kernel::NTSTATUS status;
        std::string failure;
    } cases[] = {
        {"a format the device does not carry",
         [] {
             Options o = Lockstep(false, Signal::sine);
             // uac1 carries only 16 and 24 bits, so 32 bits is refused with the formats its render
             // pin does play.
             o.bits = 32;
             return o;
         }(),
         kernel::STATUS_NOT_SUPPORTED,
         "the uac1 device does not play 48000 Hz, 2 channels, 32 bits; its samples are 16 bits, "
         "24 bits only; its render pin plays:\n"
         "  2 channels, 16 bits: 44100, 48000 Hz\n"
         "  2 channels, 24 bits: 44100, 48000 Hz"},
        {"ASIO on a device that serves none",
         [] {
             Options o = Lockstep(false, Signal::sine);
             o.device = "k7d2";
             o.asio = true;
             return o;
         }(),
         kernel::STATUS_NOT_SUPPORTED,
         "the k7d2 device serves no ASIO; these do: uac1-asio, uac2-asio"},
        {"an output file in a folder that is not there",
         [&root] {
             Options o = Lockstep(false, Signal::sine);
             o.out = (root.path() / "missing" / "out.wav").string();
             return o;
         }(),
         kernel::STATUS_UNSUCCESSFUL,
         "cannot write " + (root.path() / "missing" / "out.wav").string() +
             " (No such file or directory)"},
        {"a capture file that is a folder",
         [&root] {
             Options o = Lockstep(false, Signal::sine);
             // The capture path is the root folder itself.
             o.captureOut = root.path().string();
             return o;
         }(),
         kernel::STATUS_UNSUCCESSFUL, "cannot write " + root.path().string() + " (it is a folder)"},
        {"two outputs that name one file",
         [&root] {
             Options o = Lockstep(false, Signal::sine);
             o.out = (root.path() / "one.wav").string();
             // The "." makes the text differ while the file is the same, so the check must compare
             // the files named, not the strings.
             o.captureOut = (root.path() / "." / "one.wav").string();
             return o;
         }(),
         kernel::STATUS_INVALID_PARAMETER,
         "--out " + (root.path() / "one.wav").string() + " and --capture-out " +
             (root.path() / "." / "one.wav").string() +
             " name one file: one would be written over the other"},
        {"the registry's file as the output",
         [&root] {
             Options o = Lockstep(false, Signal::sine);
             // The output names the same file the system root keeps its registry in.
             o.out = (root.path() / "registry.txt").string();
             o.systemRoot = root.path().string();
             return o;
         }(),
         kernel::STATUS_INVALID_PARAMETER,
         "--out " + (root.path() / "registry.txt").string() +
             " and the registry file of --system-root " + root.path().string() +
             " name one file: one would be written over the other"},
        {"a system root that is no folder",
         [&root] {
             Options o = Lockstep(false, Signal::sine);
             o.systemRoot = (root.path() / "missing").string();
             return o;
         }(),
         kernel::STATUS_OBJECT_PATH_NOT_FOUND,
         "using the system root " + (root.path() / "missing").string() + " (no such folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const io::Registry registry;
        const RunResult result = driverhost::runDriverHost(c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.failure, c.failure);
        // Even refused runs must give back every pool block and thread.
        EXPECT_EQ(result.poolBlocksLeft, 0u);
        EXPECT_EQ(result.threadsLeft, 0u);
    }
    // The two-outputs case was refused before anything was written.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "one.wav")); // refused before the run
    // A damaged registry file is set aside whole, not overwritten.
    const io::Registry registry;
    // A run on the truncated registry file must fail with STATUS_FILE_CORRUPT_ERROR rather than
    // replace it.
    Options options = Lockstep(false, Signal::sine);
    options.systemRoot = root.path().string();
    const RunResult result = driverhost::runDriverHost(options);
    EXPECT_EQ(result.status, kernel::STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(result.failure.rfind("loading the registry (", 0), 0u) << result.failure;
    // The damaged file is moved aside with its bytes unchanged.
    EXPECT_EQ(root.read("registry.txt.damaged"), "\\Registry\n\"cut short");
}

} // namespace
