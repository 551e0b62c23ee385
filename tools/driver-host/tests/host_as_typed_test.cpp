// What a user types plays right: every `scripts/run` line of the README, run
// exactly as typed with the options the script puts before it, and every
// format `--list` names on every device (render and ASIO, at every rate it
// names), typed as a user reads it off the list, for the two seconds
// the script plays, in lockstep, through the program's main path. Each WAV
// is read period by period to its end: every channel that should carry the
// sine holds it at the level the fold and the device's own processing give,
// within 0.1 dB; padding bits are zero; the ramp arrives bit for bit; the
// run exits 0 having lost nothing. A new README line or a new format on the
// list is a new case without anyone adding it.
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_asio.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_list.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/tests/as_typed.h"
#include "tools/driver-host/tests/fold_matrix.h"
#include "tools/driver-host/tests/sine_level.h"
#include "tools/driver-host/tests/wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driverhost::PinFormat;
using driverhost::testing::FoldLeft;
using driverhost::testing::FoldRight;
using driverhost::testing::OptionValue;
using driverhost::testing::ReadText;
using driverhost::testing::WavRead;

const std::filesystem::path SourceRoot = DRIVER_HOST_SOURCE_ROOT;

// A command as typed: the words after `scripts/run`, and for a format
// `--list` names, the format the run must play.
struct Typed {
    std::string name;
    std::vector<std::string> arguments;
    std::optional<PinFormat> listed;
};

std::ostream& operator<<(std::ostream& out, const Typed& typed) {
    out << "scripts/run";
    for (const std::string& word : typed.arguments) out << ' ' << word;
    return out;
}

std::string TestName(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

std::vector<Typed> ReadmeCommands() {
    std::vector<Typed> typed;
    for (const std::vector<std::string>& words :
         driverhost::testing::RunLines(ReadText(SourceRoot / "README.md"))) {
        std::string name = "readme";
        for (const std::string& word : words) name += "_" + word;
        typed.push_back({TestName(name), words, std::nullopt});
    }
    return typed;
}

// Each layout `--list` names for a device's render pin and its ASIO
// interface, at every rate it names for it, typed without a container: the
// one the list names is the one to play.
std::vector<Typed> ListedFormats() {
    std::vector<Typed> typed;
    const auto add = [&typed](const std::string& device, bool asio, const PinFormat& format) {
        std::vector<std::string> words = {"--device",   device,
                                          "--rate",     std::to_string(format.rate),
                                          "--bits",     std::to_string(format.bits),
                                          "--channels", std::to_string(format.channels)};
        if (asio) words.push_back("--asio");
        typed.push_back(
            {TestName(device + (asio ? "_asio_" : "_wave_") + driverhost::FormatName(format)),
             words, format});
    };
    for (const driverhost::DeviceModel& model : driverhost::DeviceModels()) {
        const driverhost::DeviceFormats formats = driverhost::OfferedFormats(model);
        std::map<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>, std::set<std::uint32_t>>
            layouts;
        for (const PinFormat& format : formats.render)
            layouts[{format.channels, format.bits, format.container}].insert(format.rate);
        for (const auto& [layout, rates] : layouts)
            for (const std::uint32_t rate : rates) {
                const auto [channels, bits, container] = layout;
                add(model.name, false, {rate, channels, bits, container, 0});
            }
        if (!formats.asio || formats.asio->rates.empty()) continue;
        const std::vector<std::uint32_t>& rates = formats.asio->rates;
        for (const std::uint32_t type : formats.asio->sampleTypes) {
            const std::optional<driverhost::AsioSampleLayout> layout =
                driverhost::AsioLayoutOf(type);
            if (!layout) continue;
            for (const std::uint32_t rate : rates)
                add(model.name, true,
                    {rate, static_cast<std::uint16_t>(formats.asio->outputs), layout->bits,
                     layout->container, 0});
        }
    }
    return typed;
}

// The steps a device's own processing makes to what it plays: the N3W8
// chip's worker reads its attenuation state at its first tick and cuts the
// stream by 12 dB from then on, to the end of the run.
struct DeviceStep {
    const char* device;
    double db;
    double withinSeconds; // of the signal's first frame at the device
};
constexpr DeviceStep Steps[] = {{"n3w8", -12.04, 0.2}};

const DeviceStep* StepOf(const std::string& device) {
    for (const DeviceStep& step : Steps)
        if (device == step.device) return &step;
    return nullptr;
}

// "render format 192000 Hz, 2 channels, 24 bits in 32", as the report prints it.
std::optional<PinFormat> ReportedFormat(const std::string& report) {
    const std::size_t at = report.find("render format ");
    if (at == std::string::npos) return std::nullopt;
    PinFormat format;
    unsigned rate = 0, channels = 0, bits = 0, container = 0;
    const std::string line = report.substr(at, report.find('\n', at) - at);
    const std::size_t comma = line.rfind(", ");
    if (std::sscanf(line.c_str(), "render format %u Hz, %u", &rate, &channels) != 2 ||
        comma == std::string::npos)
        return std::nullopt;
    const int fields = std::sscanf(line.c_str() + comma, ", %u bits in %u", &bits, &container);
    if (fields < 1) return std::nullopt;
    format.rate = rate;
    format.channels = static_cast<std::uint16_t>(channels);
    format.bits = static_cast<std::uint16_t>(bits);
    format.container = static_cast<std::uint16_t>(fields == 2 ? container : bits);
    return format;
}

// The numbers of a report line after its label, in order ("-inf" too).
std::vector<double> NumbersAfter(const std::string& report, const std::string& label) {
    std::vector<double> numbers;
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return numbers;
    std::istringstream line(
        report.substr(at + label.size(), report.find('\n', at) - at - label.size()));
    for (std::string word; line >> word;) {
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && (*end == '\0' || *end == ',')) numbers.push_back(value);
    }
    return numbers;
}

// The ear levels the report prints for the channel bursts: left and right
// in dB for each channel, in order.
using Ears = std::vector<std::pair<double, double>>;
Ears ReportedEars(const std::string& report) {
    Ears ears;
    std::istringstream stream(report.substr(std::min(report.size(), report.find("channel  left"))));
    std::string line;
    std::getline(stream, line); // the heading
    while (std::getline(stream, line)) {
        unsigned channel = 0;
        char left[16] = {}, right[16] = {};
        if (std::sscanf(line.c_str(), "%u %15s dB %15s dB", &channel, left, right) != 3) break;
        ears.emplace_back(std::strtod(left, nullptr), std::strtod(right, nullptr));
    }
    return ears;
}

// The arguments without their --effect settings: the same run with the
// device's effects as it starts, off.
std::vector<std::string> WithoutEffects(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--effect") {
            ++i;
            continue;
        }
        if (arguments[i].rfind("--effect=", 0) != 0) kept.push_back(arguments[i]);
    }
    return kept;
}

// Into a stereo headset as the plain fold gives it: each of the 7.1
// channels in each ear at the fold's gain, nothing where it does not reach.
void ExpectPlainFold(const Ears& ears) {
    ASSERT_EQ(ears.size(), 8u);
    for (std::size_t channel = 0; channel < 8; ++channel)
        for (const auto& [db, gain] : {std::pair{ears[channel].first, FoldLeft[channel]},
                                       {ears[channel].second, FoldRight[channel]}}) {
            if (gain == 0) {
                EXPECT_TRUE(std::isinf(db) && db < 0) << "channel " << channel << ": " << db;
            } else {
                EXPECT_NEAR(db, 20 * std::log10(gain), 0.1) << "channel " << channel;
            }
        }
}

// The T6L1 headset's 3D speaker virtualizer against the same run with it
// off (the plain fold, a side's channels in its own ear only): every
// channel in both ears, one from a side louder in its own by over 3 dB, one
// from the front alike in both. (Where it places each, and the delay
// between the ears: host_effects_test.cpp.)
void ExpectVirtualized(const Ears& on, const Ears& off) {
    ASSERT_NO_FATAL_FAILURE(ExpectPlainFold(off));
    ASSERT_EQ(on.size(), 8u);
    for (std::size_t channel = 0; channel < 8; ++channel) {
        const auto [left, right] = on[channel];
        EXPECT_TRUE(std::isfinite(left) && std::isfinite(right)) << "channel " << channel;
        const double side = FoldLeft[channel] - FoldRight[channel]; // > 0: a left channel
        if (side == 0) {
            EXPECT_NEAR(left, right, 0.1) << "channel " << channel;
        } else {
            EXPECT_GT((side > 0 ? 1 : -1) * (left - right), 3.0) << "channel " << channel;
        }
    }
}

// The smallest whole number of the tone's periods in whole frames: one
// period at 48, 96 and 192 kHz, ten at 44.1, 88.2 and 176.4 kHz.
std::size_t PeriodFrames(std::uint32_t rate) { return rate / std::gcd(rate, 1000u); }

// One channel's sine, period by period from the signal's first frame to the
// end of the file: at `peak` within 0.1 dB, or, on a device that steps it,
// at `peak` until the step (within its time), at the stepped level after
// it, with one period between that holds the step.
void ExpectSteadySine(const WavRead& wav, std::size_t first, std::uint32_t channel, double peak,
                      const DeviceStep* step) {
    const std::size_t period = PeriodFrames(wav.rate);
    const double level = driverhost::testing::SineRmsOfPeakDb(peak);
    bool stepped = false, crossing = false;
    std::size_t periods = 0;
    for (std::size_t f = first; f + period <= wav.frames(); f += period, ++periods) {
        const double db =
            driverhost::testing::PowerDb(driverhost::testing::MeanSquare(wav, channel, f, period));
        const double seconds = static_cast<double>(f - first) / wav.rate;
        if (step != nullptr && !stepped && seconds <= step->withinSeconds) {
            if (std::fabs(db - level) <= 0.1) continue;
            if (std::fabs(db - (level + step->db)) <= 0.1) {
                stepped = true;
                continue;
            }
            if (!crossing && db < level && db > level + step->db) {
                crossing = true;
                continue;
            }
        }
        const double expected = stepped ? level + step->db : level;
        if (std::fabs(db - expected) > 0.1) {
            ADD_FAILURE() << "channel " << channel << ": the period at " << seconds
                          << " s of the signal (frame " << f << " of " << wav.frames() << ") is at "
                          << db << " dB RMS, not " << expected << " dB"
                          << (step != nullptr && !stepped ? " (before the device's step)" : "");
            return;
        }
    }
    EXPECT_GT(periods, wav.rate / PeriodFrames(wav.rate)) << "under a second of the sine";
    if (step != nullptr) {
        EXPECT_TRUE(stepped) << "channel " << channel << ": the device's " << step->db
                             << " dB step never came";
    }
}

// The bits below the valid ones are zero in every sample.
void ExpectPaddingZero(const WavRead& wav) {
    if (wav.validBits == 0 || wav.validBits >= wav.bitsPerSample) return;
    const std::uint32_t bytes = wav.bitsPerSample / 8u;
    const std::uint32_t mask = (1u << (wav.bitsPerSample - wav.validBits)) - 1;
    std::size_t set = 0;
    for (std::size_t at = 0; at + bytes <= wav.data.size(); at += bytes)
        set +=
            (driverhost::testing::LittleEndian(wav.data, at, static_cast<int>(bytes)) & mask) != 0;
    EXPECT_EQ(set, 0u) << "samples with padding bits set, of " << wav.data.size() / bytes;
}

class AsTyped : public ::testing::TestWithParam<Typed> {
protected:
    void Run() {
        const Typed& typed = GetParam();
        std::vector<std::string> arguments =
            driverhost::testing::ScriptOptions(ReadText(SourceRoot / "scripts/run"), folder.path());
        ASSERT_FALSE(arguments.empty())
            << "scripts/run runs driver-host with no options of its own";
        const std::optional<std::string> out = OptionValue(arguments, "--out");
        ASSERT_TRUE(out) << "scripts/run writes no WAV file";
        arguments.insert(arguments.end(), typed.arguments.begin(), typed.arguments.end());
        ran = driverhost::testing::RunMain(arguments, folder.path());
        this->arguments = arguments;
        device = OptionValue(arguments, "--device").value_or("uac1");
        signal = OptionValue(arguments, "--signal").value_or("sine");
        effect = OptionValue(arguments, "--effect");
        seconds = std::stod(OptionValue(arguments, "--seconds").value_or("2"));
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        for (const char* figure : {"packet slots missed", "render frames lost",
                                   "render frames stale", "samples at full scale"})
            EXPECT_EQ(driverhost::testing::ReportFigure(ran.out, figure), 0.0) << figure;
        played = ReportedFormat(ran.out);
        ASSERT_TRUE(played) << ran.out;
        if (typed.listed) {
            EXPECT_EQ(driverhost::FormatName(*played), driverhost::FormatName(*typed.listed));
        }
        const std::optional<double> delay =
            driverhost::testing::ReportFigure(ran.out, "delay to the device");
        ASSERT_TRUE(delay) << "the signal did not reach the device:\n" << ran.out;
        first = static_cast<std::size_t>(*delay);
        wav = driverhost::testing::ReadWav(*out);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->rate, played->rate);
        ExpectPaddingZero(*wav);
    }

    // The peak each of the device's channels should carry: the sine's in
    // each client channel (-6 dBFS, less the share of a fold), once, or
    // summed by the plain fold of 7.1 into stereo.
    std::vector<double> ExpectedPeaks() const {
        const std::uint16_t client = played->channels, device = wav->channels;
        const double each = client > device ? 0.5 * device / client : 0.5;
        if (client == device) return std::vector<double>(device, each);
        if (client == 8 && device == 2) {
            const double left = std::accumulate(std::begin(FoldLeft), std::end(FoldLeft), 0.0);
            const double right = std::accumulate(std::begin(FoldRight), std::end(FoldRight), 0.0);
            return {each * left, each * right};
        }
        ADD_FAILURE() << "no expectation for " << client << " channels into " << device;
        return {};
    }

    const testkit::TempFolder folder;
    driverhost::testing::Ran ran;
    std::vector<std::string> arguments; // as run: the script's options, then the typed
    std::string device, signal;
    std::optional<std::string> effect; // the --effect setting, the last given
    double seconds = 0;
    std::optional<PinFormat> played;
    std::size_t first = 0;
    std::optional<WavRead> wav;
};

TEST_P(AsTyped, PlaysTheSignalAtItsLevelToTheEndAndExitsClean) {
    ASSERT_NO_FATAL_FAILURE(Run());
    std::printf("%-90s exit %d:", ::testing::PrintToString(GetParam()).c_str(), ran.status);
    if (signal == "sine" && !effect) {
        const std::vector<double> peaks = ExpectedPeaks();
        ASSERT_EQ(peaks.size(), wav->channels);
        for (std::uint32_t channel = 0; channel < wav->channels; ++channel) {
            EXPECT_LT(peaks[channel], 1.0) << "the fold reaches full scale";
            ExpectSteadySine(*wav, first, channel, peaks[channel], StepOf(device));
            std::printf(" %.2f", driverhost::testing::SineRmsDb(*wav, channel, first) + 3.0103);
        }
        std::printf(" dBFS peak\n");
        // The report says what reached each channel, as the file has it: on
        // a device that steps the level, what it held from its step to the
        // end, the line saying from when (after the step's time).
        const std::string label = "sine peak at the device";
        std::size_t from = first;
        if (const DeviceStep* step = StepOf(device); step != nullptr) {
            const std::vector<double> since = NumbersAfter(ran.out, label + " from");
            ASSERT_FALSE(since.empty()) << ran.out;
            from = static_cast<std::size_t>(std::ceil(since.front() * wav->rate));
            EXPECT_GT(from, first);
            EXPECT_LT(from, first + static_cast<std::size_t>(step->withinSeconds * wav->rate));
        } else {
            EXPECT_EQ(ran.out.find(label + " from"), std::string::npos) << "a step found";
        }
        const std::size_t colon = ran.out.find(':', ran.out.find(label));
        ASSERT_NE(colon, std::string::npos) << ran.out;
        const std::vector<double> reported =
            NumbersAfter(ran.out.substr(colon), ":"); // channel number, level
        ASSERT_EQ(reported.size(), 2u * wav->channels) << ran.out;
        for (std::uint32_t channel = 0; channel < wav->channels; ++channel)
            EXPECT_NEAR(reported[2 * channel + 1],
                        driverhost::testing::SineRmsDb(*wav, channel, from) + 3.0103, 0.006);
        if (const DeviceStep* step = StepOf(device); step != nullptr) {
            for (std::uint32_t channel = 0; channel < wav->channels; ++channel)
                EXPECT_NEAR(reported[2 * channel + 1], 20 * std::log10(peaks[channel]) + step->db,
                            0.1);
        }
    } else if (signal == "channels") {
        const Ears ears = ReportedEars(ran.out);
        ASSERT_EQ(ears.size(), played->channels) << ran.out;
        for (std::size_t channel = 0; channel < ears.size(); ++channel)
            std::printf(" %zu: %.2f/%.2f dB", channel, ears[channel].first, ears[channel].second);
        std::printf(" in the ears\n");
        if (!effect) {
            ExpectPlainFold(ears);
            return;
        }
        // What the effect does, against the same line with it off; a line
        // whose effect has no expectation here fails until one is added.
        ASSERT_EQ(device + " --effect " + *effect, "t6l1 --effect virtualizer=on")
            << "no expectation for this effect: add what it does to the ears";
        const driverhost::testing::Ran off =
            driverhost::testing::RunMain(WithoutEffects(arguments), folder.path());
        ASSERT_EQ(off.status, 0) << off.err;
        ExpectVirtualized(ears, ReportedEars(off.out));
    } else if (signal == "ramp" && played->channels == wav->channels && !StepOf(device)) {
        // Bit for bit from the signal's first frame on.
        const std::size_t frames = wav->frames() - first;
        std::vector<std::uint8_t> expected(frames * wav->blockAlign);
        driverhost::SignalSource({*played, wav->channels, driverhost::Signal::ramp, seconds})
            .fill(expected.data(), static_cast<std::uint32_t>(frames));
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(),
                       wav->data.begin() + static_cast<std::ptrdiff_t>(first * wav->blockAlign)));
        std::printf(" the ramp\n");
    } else {
        std::printf(" %s\n", signal.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, AsTyped, ::testing::ValuesIn(ReadmeCommands()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Listed, AsTyped, ::testing::ValuesIn(ListedFormats()),
                         [](const auto& info) { return info.param.name; });

// The README names commands to run: a README without them would leave the
// table above empty and every check unasked.
TEST(AsTypedReadme, NamesCommandsThatPlay) {
    const std::vector<Typed> commands = ReadmeCommands();
    EXPECT_GE(commands.size(), 5u);
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const Typed& typed) {
        return typed.arguments.empty();
    })) << "the bare scripts/run line";
}

// The reading of the README and of the script: code-block lines only, the
// comment left off, lines that play nothing left out; the script's options
// before "$@", its files placed in the folder.
TEST(AsTypedReadme, ReadsTheLinesAndTheScriptAsAShellWould) {
    const std::string readme =
        "Run it:\n\n"
        "    scripts/run\n"
        "    scripts/run --list          # every device\n"
        "    scripts/run --device k7d2   # a stereo chip model (p9f4 alike)\n"
        "    scripts/run panel 10\n"
        "    scripts/runner --device x\n"
        "`scripts/run --device prose` is prose\n"
        "    scripts/run --rate=44100 --bits 24\n";
    EXPECT_EQ(driverhost::testing::RunLines(readme),
              (std::vector<std::vector<std::string>>{
                  {}, {"--device", "k7d2"}, {"--rate=44100", "--bits", "24"}}));
    const std::string script = "case x in\n"
                               "    exec \"$build/tools/driver-host/driver-host\" \"$@\"\n"
                               "    exec \"$build/tools/driver-host/driver-host\" --lockstep \\\n"
                               "        --out \"$root/build/a.wav\" \"$@\"\n";
    EXPECT_EQ(driverhost::testing::ScriptOptions(script, "/f"),
              (std::vector<std::string>{"--lockstep", "--out", "/f/a.wav"}));
}

} // namespace
