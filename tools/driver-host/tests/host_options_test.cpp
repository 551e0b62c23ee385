// The command line: what it accepts, and the clear refusals of what it does not.
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/output_files.h"
#include "tools/driver-host/tests/wav_reading.h"
#include "tools/driver-host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using driverhost::Options;
using driverhost::parseOptions;
using driverhost::Signal;

// An empty argument list yields every default; the same error string is reused by each later call
// in this test, so a failure message shows the most recent refusal.
TEST(HostOptions, AcceptsEachOptionAndKeepsTheDefaultsOfTheRest) {
    std::string error;
    const auto defaults = parseOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->rate, 48000u);
    EXPECT_EQ(defaults->bits, 16u);
    EXPECT_EQ(defaults->channels, 0u); // what the device takes
    EXPECT_EQ(defaults->signal, Signal::sine);
    EXPECT_DOUBLE_EQ(defaults->seconds, 2.0);
    EXPECT_EQ(defaults->device, "uac1");
    EXPECT_EQ(defaults->container, 0u);
    EXPECT_FALSE(defaults->debugPrint);
    EXPECT_FALSE(defaults->list);
    EXPECT_FALSE(defaults->lockstep); // real time unless asked
    EXPECT_FALSE(defaults->asio);
    EXPECT_EQ(defaults->out, "");
    EXPECT_EQ(defaults->captureOut, "");
    EXPECT_EQ(defaults->systemRoot, "");
    const auto given = parseOptions({"--device",   "uac2",
                                     "--rate",     "44100",
                                     "--bits",     "24",
                                     "--channels", "1",
                                     "--signal",   "sweep",
                                     "--lockstep", "--seconds",
                                     "0.5",        "--out",
                                     "x.wav",      "--capture-out",
                                     "y.wav",      "--system-root",
                                     "root",       "--container",
                                     "32",         "--debug-print",
                                     "--effect",   "virtualizer=on",
                                     "--effect",   "virtualizer.6=150"},
                                    error);
    ASSERT_TRUE(given) << error;
    EXPECT_EQ(given->device, "uac2");
    EXPECT_EQ(given->container, 32u);
    EXPECT_TRUE(given->debugPrint);
    EXPECT_EQ(given->rate, 44100u);
    EXPECT_EQ(given->bits, 24u);
    EXPECT_EQ(given->channels, 1u);
    EXPECT_EQ(given->signal, Signal::sweep);
    EXPECT_TRUE(given->lockstep);
    EXPECT_DOUBLE_EQ(given->seconds, 0.5);
    EXPECT_EQ(given->out, "x.wav");
    EXPECT_EQ(given->captureOut, "y.wav");
    EXPECT_EQ(given->systemRoot, "root");
    EXPECT_EQ(given->effects, (std::vector<std::string>{"virtualizer=on", "virtualizer.6=150"}));
    // Effects start empty and only grow from --effect, so the defaults parsed earlier stay
    // untouched by the later parse.
    EXPECT_TRUE(defaults->effects.empty());
    const auto bursts = parseOptions({"--signal", "channels"}, error);
    ASSERT_TRUE(bursts) << error;
    EXPECT_EQ(bursts->signal, Signal::channels);
    const auto ramp = parseOptions({"--signal", "ramp", "--lockstep"}, error);
    ASSERT_TRUE(ramp) << error;
    EXPECT_EQ(ramp->signal, Signal::ramp);
    EXPECT_TRUE(ramp->lockstep);
    // --asio is accepted only together with --lockstep; the refusal table below expects "--asio
    // runs in lockstep only" when it stands alone.
    const auto asio = parseOptions({"--asio", "--lockstep"}, error);
    ASSERT_TRUE(asio) << error;
    EXPECT_TRUE(asio->asio);
    EXPECT_EQ(asio->container, 0u); // the device's container for the bits
    // --name=value, the value itself holding '=' for an effect.
    const auto attached = parseOptions(
        {"--rate=44100", "--device=t6l1", "--effect=virtualizer.6=150", "--seconds=0.5"}, error);
    ASSERT_TRUE(attached) << error;
    EXPECT_EQ(attached->rate, 44100u);
    EXPECT_EQ(attached->device, "t6l1");
    // Only the first '=' splits the option from its value, so "--effect=virtualizer.6=150" keeps
    // "virtualizer.6=150" whole as one effect.
    EXPECT_EQ(attached->effects, std::vector<std::string>{"virtualizer.6=150"});
    EXPECT_DOUBLE_EQ(attached->seconds, 0.5);
    const auto list = parseOptions({"--list"}, error);
    ASSERT_TRUE(list) << error;
    EXPECT_TRUE(list->list);
    // Every device of the catalogue is a name --device takes.
    for (const char* name :
         {"uac1", "uac1-asio", "uac2", "uac2-asio", "n3w8", "k7d2", "p9f4", "t6l1", "q7k2"})
        EXPECT_TRUE(parseOptions({"--device", name}, error)) << name << ": " << error;
}

TEST(HostOptions, RefusesWhatItCannotRunWithTheReason) {
    // Every unknown-option refusal ends with this list of accepted options, so adding an option
    // means extending this string in the same order.
    const std::string options =
        "the options are: --device, --rate, --bits, --container, --channels, --signal, "
        "--seconds, --out, --capture-out, --system-root, --effect, --lockstep, --asio, "
        "--debug-print, --list, --help";
    // Every unknown-device refusal ends with this catalogue. Names are compared as typed, so
    // "N3W8" is refused although "n3w8" is accepted.
    const std::string devices =
        "the devices are: uac1, uac1-asio, uac2, uac2-asio, n3w8, k7d2, p9f4, t6l1, q7k2";
    // Each case pairs arguments with the exact refusal. Among them, a bare value option at the end
    // is "missing value", while "--rate=" with nothing attached is a bad empty value. A flag given
    // a value with '=' is refused, but "--lockstep yes" leaves "yes" as the next argument, an
    // unknown option.
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{"--rate"}, "missing value after --rate (write --rate=VALUE)"},
        {{"--rate="}, "bad value for --rate: "},
        {{"--rate=48k"}, "bad value for --rate: 48k"},
        {{"--lockstep=1"}, "--lockstep takes no value: write --lockstep alone"},
        {{"--frobnicate"}, "unknown option --frobnicate; " + options},
        {{"--frobnicate=2"}, "unknown option --frobnicate; " + options},
        {{"-rate", "48000"}, "unknown option -rate; " + options},
        {{"--rate", "48k"}, "bad value for --rate: 48k"},
        {{"--rate", "0"}, "bad value for --rate: 0"},
        {{"--bits", "20"}, "bad value for --bits: 20"},
        {{"--bits", "8"}, "bad value for --bits: 8"},
        {{"--channels", "0"}, "bad value for --channels: 0"},
        {{"--channels", "-2"}, "bad value for --channels: -2"},
        {{"--seconds", "-1"}, "bad value for --seconds: -1"},
        {{"--seconds", "nan"}, "bad value for --seconds: nan"},
        {{"--seconds", "2s"}, "bad value for --seconds: 2s"},
        {{"--signal", "noise"}, "bad value for --signal: noise"},
        {{"--device", "uac3"}, "no device uac3; " + devices},
        {{"--device=N3W8"}, "no device N3W8; " + devices},
        {{"--container", "20"}, "bad value for --container: 20"},
        {{"--container", "8"}, "bad value for --container: 8"},
        {{"--bits", "32", "--container", "24"}, "--container 24 cannot hold 32-bit samples"},
        // Named as typed.
        {{"--bits", "32", "--container", "024"}, "--container 024 cannot hold 32-bit samples"},
        {{"--out", ""}, "bad value for --out: "},
        {{"--capture-out", ""}, "bad value for --capture-out: "},
        {{"--system-root", ""}, "bad value for --system-root: "},
        {{"--system-root"}, "missing value after --system-root (write --system-root=VALUE)"},
        {{"--lockstep", "yes"}, "unknown option yes; " + options},
        {{"--asio"}, "--asio runs in lockstep only: add --lockstep"},
        {{"--out", "a.wav", "--capture-out", "a.wav"},
         "--out and --capture-out name the same file: a.wav"},
        {{"--loud", "1"}, "unknown option --loud; " + options},
        {{"--effect", "virtualizer"}, "bad value for --effect: virtualizer"},
        {{"--effect", "=on"}, "bad value for --effect: =on"},
        {{"--effect", "reverb="}, "bad value for --effect: reverb="},
        {{"--effect"}, "missing value after --effect (write --effect=VALUE)"},
        {{"--asio", "--lockstep", "--signal", "channels"},
         "--signal channels plays through a wave pin: leave out --asio"},
        // A value that is an option is the value missing.
        {{"--out", "--lockstep"}, "missing value after --out (--lockstep is an option)"},
        {{"--seconds", "--out", "x.wav"}, "missing value after --seconds (--out is an option)"},
        // Seconds are a plain decimal number, long enough for the signal
        // to reach the device (the longest a WAV file holds, and a slot for
        // each channel's burst, are refused once the format is known).
        {{"--seconds", "0x10"}, "bad value for --seconds: 0x10"},
        {{"--seconds", "1e-300"}, "bad value for --seconds: 1e-300"},
        {{"--seconds", "1e3"}, "bad value for --seconds: 1e3"},
        {{"--seconds", "+2"}, "bad value for --seconds: +2"},
        {{"--seconds", ".5"}, "bad value for --seconds: .5"},
        {{"--seconds", "2."}, "bad value for --seconds: 2."},
        {{"--seconds", "inf"}, "bad value for --seconds: inf"},
        {{"--seconds", " 2"}, "bad value for --seconds:  2"},
        {{"--seconds", "0"},
         "--seconds 0 is too short for the signal to reach the device: 0.1 s at least"},
        {{"--seconds=0.01"},
         "--seconds 0.01 is too short for the signal to reach the device: 0.1 s at least"},
    };
    // Each case starts from a fresh error string, so a message left by an earlier case cannot make
    // a later one pass. The reason is also streamed with EXPECT_FALSE, so an accepted case shows
    // which refusal was expected.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseOptions(c.arguments, error)) << c.reason;
        EXPECT_EQ(error, c.reason);
    }
}

// The edges of what the run takes are taken.
TEST(HostOptions, TakesTheShortestAndLongestRunsAndHelpAnywhere) {
    std::string error;
    // 0.1 s, the shortest run the "too short" refusal names, is itself accepted and kept exactly.
    const auto shortest = parseOptions({"--seconds", "0.1"}, error);
    ASSERT_TRUE(shortest) << error;
    EXPECT_DOUBLE_EQ(shortest->seconds, 0.1);
    // A long run passes parsing; the table's comment puts the WAV length limit later, once the
    // format is known.
    EXPECT_TRUE(parseOptions({"--seconds", "22369.6"}, error)) << error;
    // Leading and trailing zeros are taken, though "+2", ".5", "2." and "1e3" are refused: digits
    // must stand on both sides of the point.
    EXPECT_TRUE(parseOptions({"--seconds", "007.50"}, error)) << error;
    // Eight channels of bursts over 1.6 s pass parsing. By the table's comment, the per-channel
    // slot check waits for the format.
    EXPECT_TRUE(
        parseOptions({"--signal", "channels", "--channels", "8", "--seconds", "1.6"}, error))
        << error;
    // --help counts wherever it stands: after --list, after an option that would otherwise take it
    // as its value, or after a value that would be refused.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"--list", "--help"},
                                               {"--out", "--help"},
                                               {"--seconds", "0x10", "--help"}})
        EXPECT_TRUE(driverhost::wantsHelp(arguments)) << arguments.front();
    EXPECT_FALSE(driverhost::wantsHelp({"--list"}));
    // "help" without the dashes is only a value for --out, not a request for help.
    EXPECT_FALSE(driverhost::wantsHelp({"--out", "help"}));
}

// Two outputs are one file once their paths are resolved: a dot, a link, a
// hard link or the registry's file in the system root.
TEST(HostOptions, OutputsThatNameOneFileAreFound) {
    const testkit::TempFolder folder;
    // The file must exist so the symlink and hard link below resolve to the same file as a.wav.
    const std::filesystem::path wav = folder.write("a.wav", "RIFF");
    std::filesystem::create_symlink(wav, folder.path() / "link.wav");
    std::filesystem::create_hard_link(wav, folder.path() / "hard.wav");
    std::filesystem::create_directory(folder.path() / "sub");
    const std::string dir = folder.path().string();
    // Only the three paths matter to SharedOutputFile; an empty result means the outputs are
    // separate, and a clash returns a message naming the paths as typed.
    const auto shared = [](const std::string& out, const std::string& capture,
                           const std::string& root = "") {
        Options options;
        options.out = out;
        options.captureOut = capture;
        options.systemRoot = root;
        return driverhost::SharedOutputFile(options);
    };
    EXPECT_EQ(shared(dir + "/a.wav", dir + "/./a.wav"),
              "--out " + dir + "/a.wav and --capture-out " + dir + "/./a.wav name one file");
    // Neither path exists, yet "sub/../new.wav" and "new.wav" are still found to be one file.
    EXPECT_NE(shared(dir + "/sub/../new.wav", dir + "/new.wav"), ""); // neither there yet
    EXPECT_NE(shared(dir + "/link.wav", dir + "/a.wav"), "");
    EXPECT_NE(shared(dir + "/hard.wav", dir + "/a.wav"), "");
    // A system root's registry file is registry.txt inside it, so --out pointing there clashes
    // even with no capture file.
    EXPECT_EQ(shared(dir + "/sub/registry.txt", "", dir + "/sub"),
              "--out " + dir + "/sub/registry.txt and the registry file of --system-root " + dir +
                  "/sub name one file");
    // A system root whose registry file neither output names causes no clash.
    EXPECT_EQ(shared(dir + "/a.wav", dir + "/b.wav", dir + "/sub"), "");
    // An empty capture path means no capture file, so nothing can clash with --out.
    EXPECT_EQ(shared(dir + "/a.wav", ""), "");
    // Relative paths, neither there: one file all the same.
    EXPECT_EQ(shared("host-options-none.wav", "./host-options-none.wav"),
              "--out host-options-none.wav and --capture-out ./host-options-none.wav name one "
              "file");
}

// The header's sizes follow the data: a reader finds every whole frame and
// no half one.
TEST(WavFile, HeaderCountsTheWholeFramesWritten) {
    const std::string path = ::testing::TempDir() + "host_options_test.wav";
    // The frame here is 2 channels of 2 bytes, 4 bytes in all, so 43 bytes hold 10 whole frames
    // (40 bytes) and 3 bytes of an eleventh.
    const std::vector<std::uint8_t> samples(4 * 10 + 3, 0x11); // 10 frames and a piece
    ASSERT_TRUE(driverhost::writeWav(path, {44100, 2, 2}, samples));
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // The file is removed before the assertions, so a failing ASSERT does not leave it in the temp
    // folder.
    std::remove(path.c_str());
    // 44 header bytes plus the 40 bytes of whole frames; the 3 trailing bytes are not written.
    ASSERT_EQ(bytes.size(), 44u + 40u);
    // Reads a little-endian 32-bit word. The top byte is widened to uint32 first so shifting it by
    // 24 cannot reach the sign bit of the int that promotion gives.
    const auto word = [&bytes](std::size_t at) {
        return std::uint32_t{bytes[at]} | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus 40 of data, 76.
    EXPECT_EQ(word(4), 36u + 40u);    // RIFF size
    EXPECT_EQ(word(24), 44100u);      // rate
    // Bytes a second are rate times block: 44100 × 4 = 176400.
    EXPECT_EQ(word(28), 44100u * 4u); // bytes a second
    EXPECT_EQ(word(40), 40u);         // data size
    // A path in a folder that does not exist makes writeWav return false instead of throwing.
    EXPECT_FALSE(driverhost::writeWav("/nonexistent-dir/x.wav", {48000, 2, 2}, samples));
}

// More than two channels, or valid bits short of the container, take the
// extensible header: its tag, 22 bytes of extension, the valid bits, the
// channel mask and the PCM subformat; everything else keeps the plain one.
TEST(WavFile, WideOrPartlyValidSamplesTakeTheExtensibleHeader) {
    // The subformat bytes expected in every extensible header; they are compared whole, never
    // interpreted.
    const std::vector<std::uint8_t> pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const struct {
        driverhost::WavFormat format;
        bool extensible;
    } cases[] = {
        {{48000, 2, 2, 16, 0x3}, false}, {{48000, 1, 2, 0, 0x4}, false},
        {{44100, 2, 3, 24, 0x3}, false}, {{96000, 2, 4, 32, 0x3}, false},
        {{96000, 2, 4, 24, 0x3}, true},  {{48000, 1, 4, 24, 0x4}, true},
        {{48000, 6, 2, 16, 0x3F}, true}, {{48000, 8, 2, 16, 0x63F}, true},
    };
    const std::string path = ::testing::TempDir() + "host_options_extensible.wav";
    for (const auto& c : cases) {
        const driverhost::WavFormat& f = c.format;
        SCOPED_TRACE(std::to_string(f.channels) + " channels, " + std::to_string(f.validBits) +
                     " in " + std::to_string(f.bytesPerSample * 8));
        // Widened to 32 bits before multiplying, so the block and the products below compare as
        // unsigned values.
        const std::uint32_t block = std::uint32_t{f.channels} * f.bytesPerSample;
        std::vector<std::uint8_t> samples(block * 5);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(driverhost::writeWav(path, f, samples));
        const std::optional<driverhost::testing::WavRead> wav = driverhost::testing::ReadWav(path);
        std::remove(path.c_str());
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->tag, c.extensible ? 0xFFFE : 1);
        // The format chunk is 16 bytes plain and 40 extensible: the 16, a 2-byte extension size,
        // and the 22 bytes of extension.
        EXPECT_EQ(wav->formatBytes, c.extensible ? 40u : 16u);
        EXPECT_EQ(wav->channels, f.channels);
        EXPECT_EQ(wav->rate, f.rate);
        EXPECT_EQ(wav->blockAlign, block);
        EXPECT_EQ(wav->bytesPerSecond, f.rate * block);
        EXPECT_EQ(wav->bitsPerSample, f.bytesPerSample * 8);
        EXPECT_EQ(wav->data, samples);
        if (!c.extensible) continue;
        EXPECT_EQ(wav->extensionBytes, 22u);
        EXPECT_EQ(wav->validBits, f.validBits);
        EXPECT_EQ(wav->channelMask, f.channelMask);
        EXPECT_EQ(wav->subformat, pcm);
        // Extensible files also carry a fact chunk counting frames: 5 here, since the data is five
        // blocks.
        ASSERT_TRUE(wav->factFrames);
        EXPECT_EQ(*wav->factFrames, 5u);
    }
}

} // namespace
