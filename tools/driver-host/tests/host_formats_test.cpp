// Every device of the catalogue, every format its pins take, in lockstep: the
// formats the driver answers for are the ones the device's descriptors
// offer; each render format plays (its length, the 1 kHz tone's level at
// the device), each capture format hands on the microphone's count without a
// gap; every other format is refused before the run, naming those that play.
#include "platform/io/registry.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_list.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/pcm_sample.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/tests/sine_level.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

using driverhost::Options;
using driverhost::PinFormat;
using driverhost::RunResult;

constexpr double Seconds = 0.2;

// The data of a WAV file, wherever its header ends.
std::vector<std::uint8_t> ReadData(const std::filesystem::path& path) {
    const std::optional<driverhost::testing::WavRead> wav = driverhost::testing::ReadWav(path);
    return wav ? wav->data : std::vector<std::uint8_t>{};
}

Options RunOptions(const char* device, const PinFormat& format) {
    Options options;
    options.device = device;
    options.rate = format.rate;
    options.channels = format.channels;
    options.bits = format.bits;
    options.container = format.container;
    options.seconds = Seconds;
    options.lockstep = true;
    return options;
}

struct DeviceTable {
    const char* device;
    const char* render;  // the formats its render pin takes, as --list prints them
    const char* capture; // and its capture pin's
    // The render path passes the signal at its level; else (the N3W8
    // model's DSP nodes scale playback) every format reaches the same level.
    bool plainLevel = true;
};

// What each device's pins take. The release 2 devices carry 24-bit samples
// only in 4-byte subslots; the N3W8 chip's configuration, as the driver
// rewrites it for a chip whose registers switch nothing on, keeps its
// stereo and 5.1 playback settings; T6L1 and Q7K2 take a 7.1 client into
// their stereo endpoint.
const DeviceTable Devices[] = {
    {"uac1", "2 channels, 16 bits: 44100, 48000 Hz\n2 channels, 24 bits: 44100, 48000 Hz\n",
     "1 channel, 16 bits: 48000 Hz\n"},
    {"uac1-asio", "2 channels, 16 bits: 44100, 48000 Hz\n", "1 channel, 16 bits: 48000 Hz\n"},
    {"uac2",
     "2 channels, 16 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "2 channels, 24 bits in 32: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "2 channels, 32 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n",
     "1 channel, 16 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "1 channel, 24 bits in 32: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "1 channel, 32 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"},
    {"uac2-asio",
     "2 channels, 16 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "2 channels, 24 bits in 32: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "2 channels, 32 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n",
     "1 channel, 16 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "1 channel, 24 bits in 32: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"
     "1 channel, 32 bits: 44100, 48000, 88200, 96000, 176400, 192000 Hz\n"},
    {"n3w8", "2 channels, 16 bits: 44100, 48000 Hz\n6 channels, 16 bits: 44100, 48000 Hz\n",
     "2 channels, 16 bits: 44100, 48000 Hz\n", false},
    {"k7d2", "2 channels, 16 bits: 44100, 48000 Hz\n", "1 channel, 16 bits: 48000 Hz\n"},
    {"p9f4", "2 channels, 16 bits: 44100, 48000 Hz\n", "1 channel, 16 bits: 48000 Hz\n"},
    {"t6l1", "8 channels, 16 bits: 44100, 48000 Hz\n", "1 channel, 16 bits: 48000 Hz\n"},
    {"q7k2", "8 channels, 16 bits: 44100, 48000 Hz\n", "1 channel, 16 bits: 48000 Hz\n"},
};

// The formats the driver takes are those the descriptors offer.
TEST(HostFormats, EachDeviceOffersTheFormatsOfItsDescriptors) {
    for (const DeviceTable& device : Devices) {
        SCOPED_TRACE(device.device);
        const driverhost::DeviceFormats formats =
            driverhost::OfferedFormats(*driverhost::FindDeviceModel(device.device));
        ASSERT_TRUE(formats.started);
        EXPECT_EQ(driverhost::DescribeFormats(formats.render, ""), device.render);
        EXPECT_EQ(driverhost::DescribeFormats(formats.capture, ""), device.capture);
    }
}

// Every render format plays: about the run's length reaches the device after
// the limiter's 256 frames, and a channel the client's first reaches
// directly carries the 1 kHz tone at -6 dBFS peak (-9.03 dB RMS), or on a
// device whose path scales it, at the level of its first format.
TEST(HostFormats, EveryOfferedRenderFormatPlays) {
    for (const DeviceTable& device : Devices) {
        const driverhost::DeviceFormats formats =
            driverhost::OfferedFormats(*driverhost::FindDeviceModel(device.device));
        std::optional<double> level;
        if (device.plainLevel) level = driverhost::testing::SineRmsOfPeakDb(0.5);
        for (const PinFormat& format : formats.render) {
            SCOPED_TRACE(std::string(device.device) + ", " + driverhost::FormatName(format));
            const io::Registry registry;
            const testkit::TempFolder folder;
            Options options = RunOptions(device.device, format);
            options.out = (folder.path() / "out.wav").string();
            const RunResult result = driverhost::runDriverHost(options);
            ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
            ASSERT_TRUE(result.renderFormat);
            EXPECT_EQ(*result.renderFormat, format);
            EXPECT_EQ(result.poolBlocksLeft, 0u);
            EXPECT_EQ(result.underruns, 0u);
            EXPECT_EQ(result.limiterDelayFrames(), 256);
            EXPECT_NEAR(static_cast<double>(result.frames), Seconds * format.rate,
                        0.05 * format.rate);
            const driverhost::WavFormat& layout = result.deviceFormat;
            EXPECT_EQ(layout.rate, format.rate);
            const std::optional<driverhost::testing::WavRead> wav =
                driverhost::testing::ReadWav(options.out);
            ASSERT_TRUE(wav);
            ASSERT_EQ(wav->data.size(), result.frames * layout.channels * layout.bytesPerSample);
            if (layout.channels == format.channels) {
                const double measured = driverhost::testing::SineRmsDb(
                    *wav, 0, static_cast<std::size_t>(result.delayFrames));
                if (!level) level = measured;
                EXPECT_NEAR(measured, *level, 0.1);
                EXPECT_LT(measured, -8.9); // never louder than played
                EXPECT_GT(measured, -40.0);
            }
        }
    }
}

// Every capture format runs beside a render pin of its rate and width (16
// bits where the render pin has not its width), and the microphone's count
// comes without a gap.
TEST(HostFormats, EveryOfferedCaptureFormatHandsOnTheCountWithoutAGap) {
    for (const DeviceTable& device : Devices) {
        const driverhost::DeviceFormats formats =
            driverhost::OfferedFormats(*driverhost::FindDeviceModel(device.device));
        for (const PinFormat& format : formats.capture) {
            const PinFormat* render =
                driverhost::MatchFormat(formats.render, format.rate, 2, format.bits, 0);
            if (render == nullptr)
                render = driverhost::MatchFormat(formats.render, format.rate, 2, 16, 0);
            if (render == nullptr)
                render = driverhost::NearestFormat(formats.render, format.rate, 16);
            ASSERT_NE(render, nullptr);
            // The nearest capture format to the render format is this one
            // only when none nearer is offered; skip the rest.
            const PinFormat* nearest =
                driverhost::NearestFormat(formats.capture, render->rate, render->bits);
            if (nearest == nullptr || !(*nearest == format)) continue;
            SCOPED_TRACE(std::string(device.device) + ", " + driverhost::FormatName(format));
            const io::Registry registry;
            const testkit::TempFolder folder;
            Options options = RunOptions(device.device, *render);
            options.captureOut = (folder.path() / "capture.wav").string();
            const RunResult result = driverhost::runDriverHost(options);
            ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
            ASSERT_TRUE(result.captureFormat);
            EXPECT_EQ(*result.captureFormat, format);
            const std::uint32_t bytes = format.container / 8u;
            const std::vector<std::uint8_t> wav = ReadData(options.captureOut);
            ASSERT_EQ(wav.size(), result.capturedFrames * format.channels * bytes);
            ASSERT_GT(result.capturedFrames, Seconds * format.rate / 2);
            // Every sample holds its frame's count in its valid bits, the
            // pad bits below them zero.
            const unsigned pad = format.container - format.bits;
            const auto count = [&](std::size_t frame, std::uint32_t channel) {
                std::uint64_t value = 0;
                const std::uint8_t* at = wav.data() + (frame * format.channels + channel) * bytes;
                for (std::uint32_t b = 0; b < bytes; ++b) value |= std::uint64_t{at[b]} << (8 * b);
                EXPECT_EQ(value & ((1ull << pad) - 1), 0u) << "pad bits, frame " << frame;
                return value >> pad;
            };
            const std::uint64_t mask = (1ull << format.bits) - 1;
            for (std::size_t f = 1; f < result.capturedFrames; ++f)
                for (std::uint32_t c = 0; c < format.channels; ++c)
                    ASSERT_EQ((count(f, c) - count(f - 1, c)) & mask, 1u)
                        << "frame " << f << ", channel " << c;
        }
    }
}

// A format neither the device offers nor the driver converts to is refused
// before any stream runs, with the formats that would play.
TEST(HostFormats, EveryOtherFormatIsRefusedNamingThoseThatPlay) {
    const struct {
        const char* device;
        PinFormat asked;
        const char* samples = nullptr; // when it has none of the width and container
    } cases[] = {
        {"uac1", {48000, 2, 32, 32, 0}, "16 bits, 24 bits"},
        {"uac1", {96000, 2, 16, 16, 0}},
        {"uac1", {48000, 2, 24, 32, 0}, "16 bits, 24 bits"}, // 24 bits offered packed only
        {"uac2", {48000, 2, 24, 24, 0}, "16 bits, 24 bits in 32, 32 bits"}, // and here in 32 only
        {"uac2", {22050, 2, 16, 16, 0}},
        {"uac2", {48000, 8, 16, 16, 0}},
        {"n3w8", {48000, 8, 16, 16, 0}},
        {"k7d2", {48000, 1, 16, 16, 0}},
        {"t6l1", {48000, 2, 16, 16, 0}}, // its engine takes 7.1 clients only
        {"q7k2", {96000, 8, 16, 16, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + ", " + driverhost::FormatName(c.asked));
        const DeviceTable& device =
            *std::find_if(std::begin(Devices), std::end(Devices),
                          [&c](const DeviceTable& d) { return std::string(d.device) == c.device; });
        const io::Registry registry;
        const RunResult result = driverhost::runDriverHost(RunOptions(c.device, c.asked));
        EXPECT_EQ(result.status, kernel::STATUS_NOT_SUPPORTED);
        std::string plays = "its render pin plays:\n";
        for (std::string rest = device.render; !rest.empty();) {
            const std::size_t end = rest.find('\n');
            plays += "  " + rest.substr(0, end) + (end + 1 == rest.size() ? "" : "\n");
            rest.erase(0, end + 1);
        }
        // A width and container no format has: the samples it has first.
        const std::string samples =
            c.samples ? "; its samples are " + std::string(c.samples) + " only" : "";
        EXPECT_EQ(result.failure, "the " + std::string(c.device) + " device does not play " +
                                      driverhost::FormatName(c.asked) + samples + "; " + plays);
        EXPECT_TRUE(result.refused);
        EXPECT_EQ(result.poolBlocksLeft, 0u);
    }
}

// ASIO takes every width the device's pins take, in the sample type of the
// same layout: the signal reaches the device through the rings, none lost,
// in the device's own format (the header says what the data holds), a frame
// of the device for each frame played, the tone at its level.
TEST(HostFormats, AsioPlaysEveryWidthTheDeviceOffers) {
    const struct {
        const char* device;
        std::uint16_t bits;
        std::uint16_t container;
    } cases[] = {
        {"uac1-asio", 16, 16}, {"uac2-asio", 16, 16}, {"uac2-asio", 24, 32}, {"uac2-asio", 32, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + ", " + std::to_string(c.bits) + " bits");
        const io::Registry registry;
        const testkit::TempFolder folder;
        Options options = RunOptions(c.device, {48000, 2, c.bits, 0, 0});
        options.asio = true;
        options.out = (folder.path() / "out.wav").string();
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        ASSERT_TRUE(result.renderFormat);
        EXPECT_EQ(result.renderFormat->container, c.container);
        EXPECT_EQ(result.asioRingUnderruns, 0u);
        // A wake for each transfer of the driver's preferred buffer (5 ms at most).
        EXPECT_GE(result.asioEvents, 35u);
        EXPECT_EQ(result.poolBlocksLeft, 0u);
        // What the device received.
        EXPECT_EQ(result.deviceFormat.bytesPerSample, c.container / 8u);
        EXPECT_EQ(result.deviceFormat.sampleBits(), c.bits);
        EXPECT_NEAR(static_cast<double>(result.frames), Seconds * 48000, 0.05 * 48000);
        const std::optional<driverhost::testing::WavRead> wav =
            driverhost::testing::ReadWav(options.out);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->bitsPerSample, c.container);
        EXPECT_EQ(wav->frames(), result.frames);
        if (c.bits != c.container) {
            EXPECT_EQ(wav->validBits, c.bits);
        }
        ASSERT_GE(result.delayFrames, 0); // the signal reached the device
        EXPECT_NEAR(
            driverhost::testing::SineRmsDb(*wav, 0, static_cast<std::size_t>(result.delayFrames)),
            driverhost::testing::SineRmsOfPeakDb(0.5), 0.1);
    }
}

// The limiter holds the signal back by 256 frames at every rate; the rest of
// the delay lay in flight. The delay is where the device's stream matches
// the ramp played, frame for frame.
TEST(HostFormats, TheLimiterShareIsItsDelayAtEveryRate) {
    for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const io::Registry registry;
        const testkit::TempFolder folder;
        Options options = RunOptions("uac2", {rate, 2, 16, 16, 0x3});
        options.signal = driverhost::Signal::ramp;
        options.out = (folder.path() / "out.wav").string();
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        EXPECT_EQ(result.limiterDelayFrames(), 256);
        EXPECT_EQ(result.inFlightFrames, result.delayFrames - 256);
        // Three transfers of 5 ms were in flight, within two frames (at
        // 44.1 kHz packets carry 44 or 45 frames).
        EXPECT_NEAR(static_cast<double>(result.inFlightFrames), 0.015 * rate, 2.0);
        const std::vector<std::uint8_t> wav = ReadData(options.out);
        const auto frames = static_cast<std::uint32_t>(result.frames - result.delayFrames);
        ASSERT_GT(frames, 1000u);
        std::vector<std::uint8_t> expected(std::size_t{frames} * 4);
        driverhost::SignalSource(*result.playing).fill(expected.data(), frames);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), wav.begin() + result.delayFrames * 4));
        EXPECT_TRUE(std::all_of(wav.begin(), wav.begin() + result.delayFrames * 4,
                                [](std::uint8_t b) { return b == 0; }));
    }
}

} // namespace
