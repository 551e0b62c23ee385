// Every client of one headset gets what the microphone sent: a render pin, a
// capture pin and an ASIO client streaming both ways on the release 1 and
// release 2 headsets that serve ASIO, the ASIO client coming and leaving
// while the pins run, or the pins joining it. The simulated microphone puts
// each frame's number in its samples (read as 16 bits); the capture pin's
// reader and the ASIO client may read silence where the driver had nothing
// for them, but each frame they read comes after the last they read: never
// a frame twice, never a round of an old buffer.
#include "driver/tests/entry/engine_pins.h"
#include "sim/os/asio_client.h"
#include "sim/os/pcm_format.h"
#include "sim/usb/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using entry_test::EnginePins;
using kernel::STATUS_SUCCESS;
using namespace std::chrono_literals;

constexpr std::uint64_t FramesPerMs = 48;

// What a reader got: the microphone's frames, each after the one before;
// silence; and frames not after the last it counted (had before, or stale).
struct Tally {
    std::uint64_t counted = 0;
    std::uint64_t silent = 0;
    std::uint64_t repeated = 0;
    Tally operator-(const Tally& o) const {
        return {counted - o.counted, silent - o.silent, repeated - o.repeated};
    }
};

struct Reader {
    void Read(const std::uint8_t* frames, std::uint64_t count, std::uint32_t frameBytes) {
        for (; count > 0; --count, frames += frameBytes) {
            const auto value = static_cast<std::uint16_t>(frames[0] | frames[1] << 8);
            const auto ahead = static_cast<std::uint16_t>(value - last);
            if (value == 0 && !(started && ahead == 1)) {
                ++tally.silent;
            } else if (started && (ahead == 0 || ahead >= 0x8000)) {
                ++tally.repeated;
            } else {
                // The device's first frame carries 0: the silence before a 1.
                if (!started && value == 1 && lastRead == 0 && tally.silent > 0) {
                    --tally.silent;
                    ++tally.counted;
                }
                ++tally.counted;
                last = value;
                started = true;
            }
            lastRead = value;
        }
    }
    Tally tally;
    std::uint16_t last = 0;
    std::uint16_t lastRead = 1;
    bool started = false;
};

// What a reader must have got in a part of the run: at least `counted` of
// the microphone's frames, and silence within bounds.
struct Expected {
    std::uint64_t counted;
    std::uint64_t mostSilent;
    std::uint64_t leastSilent = 0;
};

void ExpectClean(const char* reader, const Tally& got, const Expected& expected) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(got.repeated, 0u);
    EXPECT_GE(got.counted, expected.counted);
    EXPECT_LE(got.silent, expected.mostSilent);
    EXPECT_GE(got.silent, expected.leastSilent);
}

// The first 100 ms either the pins or the ASIO client (of the sample type)
// run alone; then the other joins for 300 ms; the ASIO client leaves and the
// pins run on 200 ms.
struct Scenario {
    const char* name;
    usbsim::FunctionDescription (*headset)();
    std::uint32_t sampleType;
    bool pinsFirst;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

usbsim::FunctionDescription Uac1Asio() { return usbsim::fixtures::asioChipHeadset(); }
const Scenario Scenarios[] = {
    {"uac1_asio_comes_and_goes", Uac1Asio, asio_sample_type::Int16, true},
    {"uac2_asio_comes_and_goes", usbsim::fixtures::uac2AsioDevice, asio_sample_type::Int16, true},
    {"uac1_pins_join_asio", Uac1Asio, asio_sample_type::Int16, false},
    {"uac2_pins_join_asio", usbsim::fixtures::uac2AsioDevice, asio_sample_type::Int16, false},
    // The 16-bit capture pin cannot keep 32-bit samples.
    {"uac2_asio_in_32_bits_comes_and_goes", usbsim::fixtures::uac2AsioDevice,
     asio_sample_type::Int32, true},
};

// What the capture pin's reader must get in each of the three parts. Each
// time the device's stream starts again (an ASIO client starts, or stops and
// then closes its file) a capture pin starts again at its buffer's start,
// and reads up to its buffer (50 ms) of silence in place of the round
// before; while the ASIO client runs a format the pin cannot keep, it reads
// silence.
std::vector<Expected> WaveParts(const Scenario& scenario) {
    constexpr std::uint64_t Ms = FramesPerMs;
    constexpr std::uint64_t Restart = 50 * Ms;
    const Expected together = scenario.sampleType != asio_sample_type::Int16
                                  ? Expected{0, 300 * Ms + Restart, 280 * Ms}
                                  : Expected{290 * Ms, scenario.pinsFirst ? Restart : 0};
    return {{scenario.pinsFirst ? 90 * Ms : 0, 0}, together, {190 * Ms, 2 * Restart}};
}

class CaptureBesideAsio : public testing::TestWithParam<Scenario> {
protected:
    // The pins at the microphone's own format (48 kHz, 16 bits, mono).
    void StartPins() {
        m_rig.onCapture = [this](const std::uint8_t* frames, std::uint32_t count) {
            m_wave.Read(frames, count, 2);
        };
        ASSERT_NO_FATAL_FAILURE(
            m_rig.Start({ossim::pcmFormat(48000, 16, 2), ossim::pcmFormat(48000, 16, 1, 16, 0x4)}));
    }

    // Both directions.
    void StartAsio() {
        m_asio.emplace(m_rig.system);
        ASSERT_EQ(m_asio->open(), STATUS_SUCCESS);
        ossim::AsioClientSettings settings;
        settings.sampleType = GetParam().sampleType;
        const std::uint32_t sampleBytes = ossim::asio::sampleBytes(settings.sampleType);
        settings.captureSink = [this, sampleBytes](const ossim::asio::RingHeader& ring,
                                                   std::span<const std::uint8_t> bytes) {
            m_asioReader.Read(bytes.data(), bytes.size() / (sampleBytes * ring.channels),
                              sampleBytes * ring.channels);
        };
        ASSERT_EQ(m_asio->configure(settings), STATUS_SUCCESS);
        ASSERT_EQ(m_asio->start(), STATUS_SUCCESS);
    }

    void StopAsio() {
        ASSERT_EQ(m_asio->stop(), STATUS_SUCCESS);
        for (const ossim::AsioClientRing& ring : m_asio->rings())
            EXPECT_EQ(ring.lostBytes, 0u) << (ring.isCapture() ? "capture" : "render");
        EXPECT_EQ(m_asio->disposeBuffers(), STATUS_SUCCESS);
        EXPECT_EQ(m_asio->close(), STATUS_SUCCESS);
        m_asio.reset();
    }

    // Time moves on; a running ASIO client serves its rings as it wakes.
    // The capture pin's reader got the part's frames.
    void Advance(kernel::Duration duration) {
        if (m_asio)
            m_asio->run(duration);
        else
            m_rig.system.step(duration);
        m_parts.push_back(m_wave.tally);
    }

    void TearDown() override {
        m_asio.reset();
        m_rig.Close();
        EXPECT_EQ(m_rig.system.remove(), STATUS_SUCCESS);
    }

    EnginePins m_rig{GetParam().headset()};
    Reader m_wave;
    Reader m_asioReader;
    std::optional<ossim::AsioClient> m_asio;
    std::vector<Tally> m_parts{Tally{}};
};

TEST_P(CaptureBesideAsio, EveryReaderGetsTheMicrophonesFramesInOrderOrSilence) {
    const Scenario& scenario = GetParam();
    ASSERT_NO_FATAL_FAILURE(m_rig.LoadAndPlug());
    ASSERT_NO_FATAL_FAILURE(scenario.pinsFirst ? StartPins() : StartAsio());
    Advance(100ms);
    ASSERT_NO_FATAL_FAILURE(scenario.pinsFirst ? StartAsio() : StartPins());
    Advance(300ms);
    ASSERT_NO_FATAL_FAILURE(StopAsio());
    Advance(200ms);
    m_rig.Close();
    const char* const parts[] = {"wave capture, first 100 ms", "wave capture, all three clients",
                                 "wave capture, the ASIO client gone"};
    const std::vector<Expected> expected = WaveParts(scenario);
    std::string figures;
    for (int part = 0; part < 3; ++part) {
        const Tally got = m_parts[part + 1] - m_parts[part];
        ExpectClean(parts[part], got, expected[part]);
        figures += " " + std::to_string(got.counted) + "/" + std::to_string(got.silent) + "/" +
                   std::to_string(got.repeated);
    }
    ExpectClean("ASIO capture", m_asioReader.tally,
                {(scenario.pinsFirst ? 280 : 380) * FramesPerMs, 0});
    std::printf("%s: wave capture's parts (counted/silent/repeated):%s; ASIO %llu/%llu/%llu\n",
                scenario.name, figures.c_str(),
                static_cast<unsigned long long>(m_asioReader.tally.counted),
                static_cast<unsigned long long>(m_asioReader.tally.silent),
                static_cast<unsigned long long>(m_asioReader.tally.repeated));
}

INSTANTIATE_TEST_SUITE_P(Headsets, CaptureBesideAsio, testing::ValuesIn(Scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
