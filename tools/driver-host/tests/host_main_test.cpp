// The program's main path as a user meets it: one exit status for each
// kind of end (0 played clean, 1 lost frames or failed midway, 2 refused
// before anything started; the signals' are the program's, in
// host_program_test.cpp), the statuses the README gives, written out here;
// refusals that name what would work; the longest run the refusal allows
// held whole by its files.
#include "platform/io/registry.h"
#include "testkit/file_size_limit.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_main.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/tests/as_typed.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each kind of end, with the status it exits with. Every run is in
// lockstep and short; the loss is made by holding the bus back on purpose.
TEST(HostMain, EachKindOfEndHasItsExitStatus) {
    const testkit::TempFolder folder;
    folder.write("registry/registry.txt", "\\Registry\n\"cut short");
    const std::string out = (folder.path() / "out.wav").string();
    const std::vector<std::string> run = {"--lockstep", "--seconds", "0.2", "--out", out};
    const auto with = [&run](std::vector<std::string> more) {
        more.insert(more.begin(), run.begin(), run.end());
        return more;
    };
    using Late = driverhost::Stall::Late;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::optional<driverhost::Stall> stall = std::nullopt;
    } cases[] = {
        {"help", {"--frobnicate", "--help"}, 0},
        {"the list", {"--list"}, 0},
        {"a clean run", run, 0},
        {"options as --name=value",
         {"--lockstep", "--seconds=0.2", "--device=uac2", "--bits=24"},
         0},
        {"frames lost on the bus", run, 1, driverhost::Stall{Late::bus, 0.05, 0.03}},
        {"a device at --out", {"--lockstep", "--seconds", "0.2", "--out", "/dev/full"}, 2},
        {"an unknown option", {"--frobnicate"}, 2},
        {"a missing value", {"--rate"}, 2},
        {"a run too short to reach the device", {"--seconds", "0.01"}, 2},
        {"a format the device has not", with({"--bits", "32"}), 2},
        {"an effect it cannot take", with({"--device", "t6l1", "--effect", "virtualizer=loud"}), 2},
        {"ASIO on a device without it", with({"--device", "uac1", "--asio"}), 2},
        {"a rate ASIO does not take", with({"--device", "uac1-asio", "--asio", "--rate", "44100"}),
         2},
        {"an output in a missing folder", with({"--out", out + ".d/x.wav"}), 2},
        {"two outputs in one file",
         with({"--capture-out", (folder.path() / "." / "out.wav").string()}), 2},
        {"a missing system root", with({"--system-root", out + ".d"}), 2},
        {"a damaged registry", with({"--system-root", (folder.path() / "registry").string()}), 2},
        {"bursts longer than the run", with({"--device", "t6l1", "--signal", "channels"}), 2},
        {"a run longer than a WAV file holds",
         {"--lockstep", "--seconds", "22370", "--out", out},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const driverhost::testing::Ran ran =
            driverhost::testing::RunMain(c.arguments, folder.path(), c.stall);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        if (c.status == 2) {
            EXPECT_EQ(ran.err.rfind("driver-host: ", 0), 0u) << ran.err;
            EXPECT_FALSE(std::filesystem::exists(out + ".d"));
        }
        if (c.status != 0) {
            EXPECT_NE(ran.err, "") << "a run that did not play clean says why";
        }
    }
}

// A write the system refuses (a file size limit stands in for a full disk)
// ends the run with status 1, naming the file and the system's reason; no
// file is left without its header, and each one left opens with the whole
// frames that reached it (the device's as many as fit).
TEST(HostMain, AWriteTheSystemRefusesNamesTheReasonAndLeavesNoEmptyFile) {
    // The report and the messages in memory: the limit holds files.
    const auto runInMemory = [](const std::vector<std::string>& arguments) {
        const io::Registry registry;
        char* text[2] = {nullptr, nullptr};
        std::size_t size[2] = {0, 0};
        std::FILE* const files[2] = {::open_memstream(&text[0], &size[0]),
                                     ::open_memstream(&text[1], &size[1])};
        driverhost::testing::Ran ran;
        if (files[0] != nullptr && files[1] != nullptr)
            ran.status = driverhost::driverHostMain(arguments, files[0], files[1]);
        for (const int i : {0, 1}) {
            if (files[i] != nullptr) std::fclose(files[i]);
            (i == 0 ? ran.out : ran.err).assign(text[i] != nullptr ? text[i] : "", size[i]);
            std::free(text[i]);
        }
        return ran;
    };
    // `left`: both files are there, the device's refused; or neither, the microphone's.
    const struct {
        const char* name;
        rlim_t limit;
        bool left;
    } cases[] = {
        {"no room before the run", 0, false},
        {"room for less than a header", 20, false},
        {"one page", 4096, true},
        {"0.1 s of 48 kHz 16-bit stereo", 20000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string out = (folder.path() / "o.wav").string();
        const std::string capture = (folder.path() / "c.wav").string();
        driverhost::testing::Ran ran;
        {
            const testkit::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.set());
            ran = runInMemory(
                {"--lockstep", "--seconds", "0.5", "--out", out, "--capture-out", capture});
        }
        EXPECT_EQ(ran.status, 1);
        const std::string failed = c.left ? out : capture;
        EXPECT_NE(ran.err.find("writing " + failed + " (" + std::strerror(EFBIG) + ")"),
                  std::string::npos)
            << ran.err;
        for (const std::string& file : {out, capture}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(std::filesystem::exists(file), c.left);
            if (!c.left) continue;
            const auto wav = driverhost::testing::ReadWav(file);
            ASSERT_TRUE(wav);
            EXPECT_EQ(driverhost::testing::ReadFile(file).size(), 44 + wav->data.size());
            EXPECT_TRUE(file != out || wav->data.size() == (c.limit - 44) / 4 * 4)
                << wav->data.size();
        }
    }
}

// The longest run the refusal allows, read off the refusal itself, with
// the files' limit lowered to 24,000 frames of 4 bytes (half a second of
// 48 kHz stereo, or of the N3W8's two microphone channels): it plays clean,
// each file holds every frame the report counts, header and all, and a
// millisecond more is refused. The device receives no more past the run's
// seconds than the transfers in flight when it stops (735 frames through a
// wave pin, 980 through ASIO), the microphone's file no more than twice the
// render pin's (it closes after it).
TEST(HostMain, TheLongestRunTheRefusalAllowsFitsItsFiles) {
    const testkit::TempFolder folder;
    const std::string out = (folder.path() / "out.wav").string();
    const std::string capture = (folder.path() / "capture.wav").string();
    driverhost::RunHooks hooks;
    hooks.wavMostRiffBytes = 36 + 4 * 24000;
    const struct {
        std::vector<std::string> device;
        std::string file, figure;
        double past; // frames past the end at most
    } cases[] = {
        {{"--device", "uac1"}, out, "frames", 735},
        {{"--device", "uac1-asio", "--asio"}, out, "frames", 980},
        {{"--device", "n3w8"}, capture, "captured frames", 1470},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device[1]);
        const auto run = [&](const std::string& seconds) {
            std::vector<std::string> arguments = {"--lockstep", "--seconds",     seconds, "--out",
                                                  out,          "--capture-out", capture};
            arguments.insert(arguments.end(), c.device.begin(), c.device.end());
            return driverhost::testing::RunMain(arguments, folder.path(), std::nullopt, hooks);
        };
        // Each file's limit is known once its format is: the render file's
        // before the pins open, the microphone's once its format is chosen,
        // so a run may be refused twice, each time naming the longest.
        std::string longest = "1";
        driverhost::testing::Ran ran = run(longest);
        for (int tries = 0; ran.status == 2 && tries < 2; ++tries) {
            const std::size_t open = ran.err.rfind('('), close = ran.err.rfind(" s)");
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close)
                << ran.err;
            longest = ran.err.substr(open + 1, close - open - 1);
            ran = run(longest);
        }
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_GT(std::stod(longest), 0.45);
        for (const std::string& file : {out, capture}) {
            const auto wav = driverhost::testing::ReadWav(file);
            ASSERT_TRUE(wav) << file;
            EXPECT_LE(wav->data.size(), 4u * 24000); // whatever its frames' size
        }
        const std::optional<double> frames = driverhost::testing::ReportFigure(ran.out, c.figure);
        ASSERT_TRUE(frames) << ran.out;
        EXPECT_EQ(static_cast<double>(driverhost::testing::ReadWav(c.file)->frames()), *frames);
        EXPECT_LE(*frames - std::stod(longest) * 48000, c.past);
        std::printf("%s: longest %s s, %.0f %s\n", c.device[1].c_str(), longest.c_str(), *frames,
                    c.figure.c_str());
        const std::string more = driverhost::FormatSeconds(std::stod(longest) + 0.001, 3);
        EXPECT_EQ(run(more).status, 2) << more;
    }
}

// Each refusal names what would work, in the one line (or the list after
// it) that standard error starts with.
TEST(HostMain, RefusalsNameWhatWouldWork) {
    const testkit::TempFolder folder;
    const std::string missing = (folder.path() / "missing").string();
    const std::string options =
        "the options are: --device, --rate, --bits, --container, --channels, --signal, "
        "--seconds, --out, --capture-out, --system-root, --effect, --lockstep, --asio, "
        "--debug-print, --list, --help";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate; " + options},
        {{"--rate"}, "missing value after --rate (write --rate=VALUE)"},
        {{"--lockstep=yes"}, "--lockstep takes no value: write --lockstep alone"},
        {{"--device", "uac3"},
         "no device uac3; the devices are: uac1, uac1-asio, uac2, uac2-asio, n3w8, k7d2, p9f4, "
         "t6l1, q7k2"},
        {{"--seconds=0.01"},
         "--seconds 0.01 is too short for the signal to reach the device: 0.1 s at least"},
        {{"--lockstep", "--device", "uac1", "--asio"},
         "the uac1 device serves no ASIO; these do: uac1-asio, uac2-asio"},
        {{"--lockstep", "--device", "uac1", "--bits", "32"},
         "the uac1 device does not play 48000 Hz, 2 channels, 32 bits; its samples are 16 bits, "
         "24 bits only; its render pin plays:\n"
         "  2 channels, 16 bits: 44100, 48000 Hz\n"
         "  2 channels, 24 bits: 44100, 48000 Hz"},
        {{"--lockstep", "--device", "uac2", "--bits", "24", "--container", "24"},
         "the uac2 device does not play 48000 Hz, 2 channels, 24 bits; its samples are 16 bits, "
         "24 bits in 32, 32 bits only; its render pin plays:\n"
         "  2 channels, 16 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
         "  2 channels, 24 bits in 32: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
         "  2 channels, 32 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz"},
        {{"--lockstep", "--device", "k7d2", "--channels", "6"},
         "the k7d2 device does not play 48000 Hz, 6 channels, 16 bits; its render pin plays:\n"
         "  2 channels, 16 bits: 44100, 48000 Hz"},
        {{"--lockstep", "--device", "uac1-asio", "--asio", "--rate", "44100"},
         "ASIO on the uac1-asio device does not take 44100 Hz, 2 channels, 16 bits; it takes:\n"
         "  channels: 2 out, 1 in\n"
         "  sample types: 16 (16 bits)\n"
         "  rates: 48000 Hz"},
        {{"--lockstep", "--device", "t6l1", "--effect", "virtualizer=loud"},
         "--effect virtualizer=loud: virtualizer is switched on or off; virtualizer=on|off, "
         "virtualizer.0..16=VALUE"},
        {{"--lockstep", "--device", "t6l1", "--signal", "channels", "--seconds", "1.5"},
         "--signal channels plays each of the 8 channels' bursts in a slot of its own: "
         "--seconds 1.6 at least"},
        {{"--lockstep", "--seconds", "22370"},
         "--seconds 22370 is longer than a WAV file of 48000 Hz, 2 channels of 16 bits can hold "
         "with the 735 frames the device receives past the end (22369.605 s)"},
        // A number too long for any buffer is named as typed.
        {{"--lockstep", "--seconds", std::string(61, '9')},
         "--seconds " + std::string(61, '9') +
             " is longer than a WAV file of 48000 Hz, 2 channels of 16 bits can hold with the 735 "
             "frames the device receives past the end (22369.605 s)"},
        {{"--seconds", "0." + std::string(60, '0') + "1"},
         "--seconds 0." + std::string(60, '0') +
             "1 is too short for the signal to reach the device: 0.1 s at least"},
        {{"--lockstep", "--device", "n3w8", "--seconds", "22369.6", "--capture-out",
          (folder.path() / "c.wav").string()},
         "--seconds 22369.6 is longer than the microphone's WAV file of 48000 Hz, 2 channels of "
         "16 bits can hold with the 1470 frames the capture pin hands on past the end "
         "(22369.59 s)"},
        {{"--lockstep", "--out", missing + "/x.wav"},
         "cannot write " + missing + "/x.wav (No such file or directory)"},
        {{"--lockstep", "--system-root", missing},
         "using the system root " + missing + " (no such folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const driverhost::testing::Ran ran =
            driverhost::testing::RunMain(c.arguments, folder.path());
        EXPECT_EQ(ran.status, 2);
        const std::string line = "driver-host: " + c.message + "\n";
        EXPECT_EQ(ran.err.substr(0, line.size()), line) << ran.err;
        // A command line refused is followed by the usage, nothing else is.
        const std::string rest = ran.err.substr(std::min(line.size(), ran.err.size()));
        EXPECT_TRUE(rest.empty() || rest.rfind("usage: ", 0) == 0) << rest;
        EXPECT_EQ(ran.out, "");
    }
}

// What the device takes is chosen when the command does not say: the
// channels its pin takes (the Q7K2 takes 7.1 clients only) and the
// container its format has for the bits (the release 2 headset carries 24
// bits in 4-byte subslots).
TEST(HostMain, WhatTheCommandLeavesOutIsWhatTheDeviceTakes) {
    const struct {
        const char* device;
        std::uint16_t bits;
        driverhost::PinFormat plays;
    } cases[] = {
        {"q7k2", 16, {48000, 8, 16, 16, 0x63F}},
        {"uac2", 24, {48000, 2, 24, 32, 0x3}},
        {"n3w8", 16, {48000, 2, 16, 16, 0x3}},
        {"uac2-asio", 32, {48000, 2, 32, 32, 0x3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const io::Registry registry;
        driverhost::Options options;
        options.device = c.device;
        options.bits = c.bits;
        options.asio = std::string(c.device).ends_with("-asio");
        options.lockstep = true;
        options.seconds = 0.2;
        const driverhost::RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        ASSERT_TRUE(result.renderFormat);
        EXPECT_EQ(driverhost::FormatName(*result.renderFormat), driverhost::FormatName(c.plays));
        ASSERT_TRUE(result.playing);
        EXPECT_EQ(result.playing->format, *result.renderFormat);
        EXPECT_GE(result.delayFrames, 0);
    }
}

} // namespace
