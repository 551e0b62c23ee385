// What a device's own processing changes in what it plays, as the host
// reports it: the N3W8 headset, whose chip's poll cuts its stream by 12 dB
// from its first period on, played well past the thirty polls that once
// silenced it, period by period against the WAV; and the report read from
// a made-up stream and request log, step by step.
#include "platform/io/registry.h"
#include "platform/usb/audio_requests.h"
#include "sim/usb/fixtures.h"
#include "sim/usb/isochronous_endpoints.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/device_changes.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/level_steps.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/stream_clock.h"
#include "tools/driver-host/tests/sine_level.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using driverhost::DeviceChange;
using driverhost::Options;
using driverhost::RunResult;

// The sine's RMS level at -6.02 dBFS peak, and a quarter of it.
const double SineDb = driverhost::testing::SineRmsOfPeakDb(0.5);
const double QuarterDb = driverhost::testing::SineRmsOfPeakDb(0.125);

std::int32_t Sample(const std::vector<std::uint8_t>& frames, std::size_t at) {
    return static_cast<std::int16_t>(frames[at] | frames[at + 1] << 8);
}

// Past the thirty polls (1.5 s) that used to silence the stream: every
// channel of every whole period holds the sine at its level until the
// first poll, a quarter of it (-12.04 dB) from then to the end, never
// silent; the report names the cut at the frame the WAV shows it, and the
// line input's forced mute released on that poll.
TEST(DeviceChanges, TheN3W8PlaysTwelveDbDownToItsEnd) {
    const struct {
        std::uint32_t rate;
        std::uint16_t channels;
    } cases[] = {{48000, 6}, {48000, 2}, {44100, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const io::Registry registry;
        const testkit::TempFolder folder;
        Options options;
        options.device = "n3w8";
        options.rate = c.rate;
        options.channels = c.channels;
        options.seconds = 3;
        options.lockstep = true;
        options.out = (folder.path() / "out.wav").string();
        const RunResult result = driverhost::runDriverHost(options);
        ASSERT_EQ(result.status, kernel::STATUS_SUCCESS) << result.failure;
        const std::optional<driverhost::testing::WavRead> wav =
            driverhost::testing::ReadWav(options.out);
        ASSERT_TRUE(wav);
        ASSERT_EQ(wav->channels, c.channels);
        ASSERT_GE(result.delayFrames, 0);
        const auto delay = static_cast<std::size_t>(result.delayFrames);
        ASSERT_GT(wav->frames(), delay + 2.9 * c.rate);

        // The step, found in the WAV: the first frame that is not what was sent.
        const std::size_t frames = wav->frames() - delay;
        std::vector<std::uint8_t> sent(frames * 2u * c.channels);
        ASSERT_TRUE(result.playing);
        driverhost::SignalSource(*result.playing)
            .fill(sent.data(), static_cast<std::uint32_t>(frames));
        const auto played = [&](std::size_t f, std::uint16_t ch) {
            return Sample(wav->data, (delay + f) * wav->blockAlign + 2u * ch);
        };
        const auto wanted = [&](std::size_t f, std::uint16_t ch) {
            return Sample(sent, (f * c.channels + ch) * 2u);
        };
        std::size_t step = frames;
        for (std::size_t f = 0; f < frames && step == frames; ++f)
            for (std::uint16_t ch = 0; ch < c.channels; ++ch)
                if (played(f, ch) != wanted(f, ch)) step = f;
        ASSERT_LT(step, static_cast<std::size_t>(c.rate / 10)) << "the first poll's step";
        // From there on every sample is a quarter of what was sent.
        for (std::size_t f = step; f < frames; ++f)
            for (std::uint16_t ch = 0; ch < c.channels; ++ch)
                ASSERT_LE(std::abs(4 * played(f, ch) - wanted(f, ch)), 4)
                    << "frame " << delay + f << ", channel " << ch;

        // Period by period (ten at 44.1 kHz, where one is no whole number of
        // frames), the one holding the step left out.
        const std::size_t period = c.rate % 1000 == 0 ? c.rate / 1000 : c.rate / 100;
        for (std::size_t first = delay; first + period <= wav->frames(); first += period) {
            const bool after = first >= delay + step;
            if (!after && first + period > delay + step) continue;
            for (std::uint16_t ch = 0; ch < c.channels; ++ch)
                ASSERT_NEAR(driverhost::testing::PowerDb(
                                driverhost::testing::MeanSquare(*wav, ch, first, period)),
                            after ? QuarterDb : SineDb, 0.1)
                    << "frame " << first << ", channel " << ch;
        }

        // The report: the cut at the frame the WAV shows it; the unmute on
        // the poll that set it, before that poll's frames reached the device.
        const double stepSeconds = static_cast<double>(delay + step) / c.rate;
        ASSERT_EQ(result.deviceChanges.size(), 2u);
        const DeviceChange& unmuted = result.deviceChanges[0];
        const DeviceChange& cut = result.deviceChanges[1];
        EXPECT_EQ(unmuted.what, "line input (unit 11) unmuted");
        EXPECT_EQ(cut.what, "12.0 dB cut");
        // (A frame at the sine's zero reads the same either side of the step.)
        EXPECT_NEAR(cut.seconds * c.rate, static_cast<double>(delay + step), 2);
        EXPECT_LT(unmuted.seconds, stepSeconds);
        EXPECT_GT(unmuted.seconds + static_cast<double>(result.delayFrames) / c.rate, stepSeconds);
    }
}

// A made-up stream: the sine from `delay` on, scaled by `gain` (by the
// frame counted from the stream's start), in packets of 1 ms from
// microframe 8 on.
struct MadeStream {
    std::vector<std::uint8_t> bytes;
    std::vector<usbsim::SinkPacket> packets;
};

MadeStream MakeStream(const driverhost::Playing& playing, std::size_t frames, std::size_t delay,
                      const std::function<double(std::size_t)>& gain) {
    std::vector<std::uint8_t> sent((frames - delay) * 4);
    driverhost::SignalSource(playing).fill(sent.data(), static_cast<std::uint32_t>(frames - delay));
    MadeStream made{std::vector<std::uint8_t>(frames * 4), {}};
    for (std::size_t f = delay; f < frames; ++f)
        for (std::size_t b = 0; b < 4; b += 2) {
            const auto value =
                static_cast<std::int16_t>(std::lround(gain(f) * Sample(sent, (f - delay) * 4 + b)));
            made.bytes[f * 4 + b] = static_cast<std::uint8_t>(value);
            made.bytes[f * 4 + b + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    for (std::size_t p = 0; p < frames / 48; ++p) made.packets.push_back({8 * (p + 1), 48 * 4});
    return made;
}

// The made-up stream both finder tests read: 0.3 s of the stereo sine from
// frame 100 on, a quarter from 3000, silent from 6010, whole again from 9033.
constexpr std::size_t MadeFrames = 14400, MadeDelay = 100;
const driverhost::Playing MadePlaying{{48000, 2, 16, 16, 0}, 2, driverhost::Signal::sine, 0.3};
double Stepped(std::size_t f) { return f < 3000 ? 1.0 : f < 6010 ? 0.25 : f < 9033 ? 0.0 : 1.0; }

usbsim::LoggedRequest SetCur(std::uint64_t microframe, std::uint8_t unit, std::uint8_t selector,
                             std::uint8_t value) {
    return {usb::makeSetupPacket(usb::Direction::out, usb::RequestType::classSpecific,
                                 usb::Recipient::interface, usb::uac1::request::setCur,
                                 static_cast<std::uint16_t>(selector << 8),
                                 static_cast<std::uint16_t>(unit << 8), 1),
            {value},
            {},
            microframe};
}

// Each request sent while the stream ran is looked behind for a step, which
// is named against the level the stream began at and placed at its frame;
// a unit's mute is named when it changes. A step no request set off is not
// the device's doing, and a request that changed nothing names nothing.
TEST(DeviceChanges, StepsBehindTheRequestsAndMutesThatChangeAreNamed) {
    constexpr auto mute = usb::feature_control::mute;
    constexpr auto volume = usb::feature_control::volume;
    constexpr std::size_t frames = MadeFrames, delay = MadeDelay;
    const driverhost::Playing& playing = MadePlaying;
    const struct {
        const char* name;
        std::function<double(std::size_t)> gain;
        std::vector<usbsim::LoggedRequest> log;
        std::vector<std::pair<std::size_t, std::string>> expected; // frame, what
    } cases[] = {
        {"cut, silenced and back, with the line input's mute",
         Stepped,
         {SetCur(0, 11, mute, 1), SetCur(8 * 60, 11, mute, 0), SetCur(8 * 122, 11, mute, 0),
          SetCur(8 * 185, 11, mute, 1)},
         {{59 * 48, "line input (unit 11) unmuted"},
          {3000, "12.0 dB cut"},
          {6010, "muted"},
          {184 * 48, "line input (unit 11) muted"},
          {9033, "full level"}}},
        {"the same steps without a request", Stepped, {SetCur(0, 11, mute, 1)}, {}},
        {"a request that changed nothing",
         [](std::size_t) { return 1.0; },
         {SetCur(8 * 60, 13, volume, 0), SetCur(8 * 70, 11, mute, 0), SetCur(8 * 80, 11, mute, 0)},
         {{69 * 48, "line input (unit 11) unmuted"}}},
    };
    const usbsim::FunctionDescription description = usbsim::fixtures::n3w8Device();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MadeStream made = MakeStream(playing, frames, delay, c.gain);
        // As the recording takes them: packet by packet, the level's steps
        // from the signal's first frame on.
        const driverhost::WavFormat device{48000, 2, 2, 16, 0};
        driverhost::StreamClock clock(48000, 4);
        driverhost::LevelStepFinder levels(playing, device, static_cast<std::int64_t>(delay));
        std::size_t at = 0;
        for (const usbsim::SinkPacket& packet : made.packets) {
            clock.packet(packet.microframe, packet.bytes);
            const std::span<const std::uint8_t> bytes(made.bytes.data() + at, packet.bytes);
            if (at + packet.bytes > delay * 4)
                levels.add(at >= delay * 4 ? bytes : bytes.subspan(delay * 4 - at));
            at += packet.bytes;
        }
        const std::vector<DeviceChange> changes =
            driverhost::FindDeviceChanges(description, c.log, clock, &levels);
        ASSERT_EQ(changes.size(), c.expected.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].what, c.expected[i].second);
            EXPECT_NEAR(changes[i].seconds * 48000, static_cast<double>(c.expected[i].first), 2)
                << changes[i].what;
        }
    }
}

// Taken as they come, only the answered class requests to an interface are
// kept: the device's polls, a refused request and standard ones pass, so a
// long run holds no more; past the cap the later ones pass too.
TEST(DeviceChanges, OnlyAnsweredClassRequestsToAnInterfaceAreKeptUpToTheCap) {
    constexpr auto mute = usb::feature_control::mute;
    const usbsim::FunctionDescription description = usbsim::fixtures::n3w8Device();
    driverhost::DeviceRequests requests(description);
    usbsim::LoggedRequest poll{usb::makeSetupPacket(usb::Direction::in,
                                                    usb::RequestType::classSpecific,
                                                    usb::Recipient::interface,
                                                    usb::uac1::request::getCur, 0x0100, 0x0B00, 1),
                               {},
                               {},
                               8};
    poll.reply.data = {0x10};
    usbsim::LoggedRequest refused = SetCur(16, 11, mute, 1);
    refused.reply.stalled = true;
    const usbsim::LoggedRequest standard{
        usb::makeSetupPacket(usb::Direction::out, usb::RequestType::standard,
                             usb::Recipient::device, usb::standard_request::setConfiguration, 1, 0,
                             0),
        {},
        {},
        24};
    for (int i = 0; i < 1000; ++i) requests.add(poll);
    requests.add(refused);
    requests.add(standard);
    EXPECT_EQ(requests.kept(), 0u);
    for (std::size_t i = 0; i < driverhost::DeviceRequests::mostKept + 10; ++i)
        requests.add(SetCur(8 * (i + 1), 11, mute, static_cast<std::uint8_t>(i % 2)));
    EXPECT_EQ(requests.kept(), driverhost::DeviceRequests::mostKept);
}

// The finder takes the frames as they pass, in pieces of any size: the
// same steps, each at its frame (within 2), whether the stream comes a
// frame at a time, in odd pieces, in packets or whole.
TEST(DeviceChanges, StepsAreFoundTheSameWhateverPiecesTheStreamComesIn) {
    constexpr std::size_t frames = MadeFrames, delay = MadeDelay;
    const driverhost::Playing& playing = MadePlaying;
    const MadeStream made = MakeStream(playing, frames, delay, Stepped);
    const std::pair<std::size_t, double> expected[] = {{3000, -12.04}, {6010, -120}, {9033, 0}};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{48}, frames}) {
        SCOPED_TRACE(testing::Message() << piece << " frames a piece");
        driverhost::LevelStepFinder levels(playing, {48000, 2, 2, 16, 0},
                                           static_cast<std::int64_t>(delay));
        for (std::size_t f = delay; f < frames; f += piece)
            levels.add(std::span(made.bytes).subspan(f * 4, std::min(piece, frames - f) * 4));
        ASSERT_TRUE(levels.firstLevel());
        EXPECT_NEAR(*levels.firstLevel(), 0, 0.01);
        ASSERT_EQ(levels.steps().size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_NEAR(static_cast<double>(levels.steps()[i].frame),
                        static_cast<double>(expected[i].first), 2);
            EXPECT_NEAR(levels.steps()[i].after, expected[i].second, 0.05);
        }
    }
}

} // namespace
