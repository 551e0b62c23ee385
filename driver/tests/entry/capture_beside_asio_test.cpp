// Every client of one headset gets what the microphone sent: a render pin, a
// capture pin and an ASIO client streaming both ways on the release 1 and
// release 2 headsets that serve ASIO, the ASIO client starting and leaving
// while the pins run, and a capture pin joining while the ASIO client runs.
// The capture pin's reader and the ASIO client each get the microphone's
// frames in order (or silence where the driver had none), never a frame
// twice, never a stale round of an old buffer.
#include "driver/adapter/driver_entry.h"
#include "driver/tests/entry/device_endpoints.h"
#include "driver/tests/entry/microphone_reader.h"
#include "platform/io/registry.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/timer.h"
#include "platform/ks/state.h"
#include "platform/portcls/subdevice_access.h"
#include "sim/os/asio_client.h"
#include "sim/os/pcm_format.h"
#include "sim/os/simulated_system.h"
#include "sim/os/wave_stream.h"
#include "sim/usb/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using entry_test::MicrophoneReader;
using entry_test::MicrophoneTimeline;
using entry_test::ReaderTally;
using kernel::STATUS_SUCCESS;
using namespace std::chrono_literals;

struct Headset {
    const char* name;
    usbsim::FunctionDescription (*make)();
};

usbsim::FunctionDescription Uac1Asio() { return usbsim::fixtures::asioChipHeadset(); }
usbsim::FunctionDescription Uac2Asio() { return usbsim::fixtures::uac2AsioDevice(); }

const Headset Headsets[] = {{"uac1_asio", Uac1Asio}, {"uac2_asio", Uac2Asio}};

// gtest names a case by its headset.
void PrintTo(const Headset& headset, std::ostream* out) { *out << headset.name; }

// A frame read longer after the device sent it is a stale one: a reader
// serves its buffer every 10 ms, a transfer brings 5 ms, and the round
// before in a capture pin's buffer is 50 ms older than the newest frames.
constexpr kernel::Duration MaxAge = 30ms;

// The headset on the simulated system with the audio engine's pins and an
// ASIO client, every reader of the microphone held against what it sent.
class Clients {
public:
    explicit Clients(const Headset& headset)
        : m_description(headset.make()), m_system(m_description),
          m_microphone(entry_test::DataEndpoint(m_description, true)) {}

    ~Clients() {
        m_sampler.cancel();
        m_asio.reset();
        for (ossim::WaveStream* pin : {&m_render, &m_capture}) Close(*pin);
        m_renderFilter.close();
        m_captureFilter.close();
        EXPECT_EQ(m_system.remove(), STATUS_SUCCESS);
        m_system.boundCalls(kernel::Duration::zero());
    }

    void Start() {
        ASSERT_NE(m_microphone, 0);
        // Every call into the driver bounded: a hang fails instead of stopping the run.
        m_system.boundCalls(std::chrono::seconds(2));
        ASSERT_EQ(m_system.load(DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(m_system.plug(), STATUS_SUCCESS);
        const auto subdevices = m_system.host().subdevices(m_system.device());
        ASSERT_EQ(m_system.host().openFilter(m_system.device(),
                                             entry_test::WaveFilterOf(subdevices, u"Out"),
                                             m_renderFilter),
                  STATUS_SUCCESS);
        ASSERT_EQ(m_system.host().openFilter(m_system.device(),
                                             entry_test::WaveFilterOf(subdevices, u"In"),
                                             m_captureFilter),
                  STATUS_SUCCESS);
        // The device looked at every millisecond, whoever moves time.
        Sample();
        m_sampler.set(1ms, 1ms, &m_sampling);
    }

    void StartRender() {
        const ks::DataFormatWaveFormatExtensible format = ossim::pcmFormat(48000, 16, 2);
        std::int16_t* next = &m_rampNext;
        const auto ramp = [next](std::uint8_t* frames, std::uint32_t count) {
            for (std::uint32_t i = 0; i < count; ++i, ++*next) {
                const std::int16_t sample[2] = {*next, *next};
                std::memcpy(frames + 4 * i, sample, 4);
            }
        };
        ASSERT_EQ(m_render.open(m_renderFilter, 0, &format.DataFormat, 1200, {ramp, {}}),
                  STATUS_SUCCESS);
        Run(m_render);
    }

    // The microphone's own format: 48 kHz, 16 bits, mono.
    void StartCapture() {
        const ks::DataFormatWaveFormatExtensible format = ossim::pcmFormat(48000, 16, 1, 16, 0x4);
        const auto read = [this](const std::uint8_t* frames, std::uint32_t count) {
            const std::lock_guard guard(m_lock);
            SampleLocked();
            m_waveReader.read(frames, count, 2);
        };
        ASSERT_EQ(m_capture.open(m_captureFilter, 0, &format.DataFormat, 1200, {{}, read}),
                  STATUS_SUCCESS);
        Run(m_capture);
    }

    // Both directions, 16-bit samples unless another type is asked for.
    void StartAsio(std::uint32_t sampleType = ossim::AsioClientSettings{}.sampleType) {
        m_asio.emplace(m_system);
        ASSERT_EQ(m_asio->open(), STATUS_SUCCESS);
        ossim::AsioClientSettings settings;
        settings.sampleType = sampleType;
        const std::uint32_t sampleBytes = ossim::asio::sampleBytes(sampleType);
        settings.captureSink = [this, sampleBytes](const ossim::asio::RingHeader& ring,
                                                   std::span<const std::uint8_t> bytes) {
            const std::lock_guard guard(m_lock);
            SampleLocked();
            const std::uint32_t frameBytes = sampleBytes * ring.channels;
            m_asioReader.read(bytes.data(), static_cast<std::uint32_t>(bytes.size() / frameBytes),
                              frameBytes);
        };
        ASSERT_EQ(m_asio->configure(settings), STATUS_SUCCESS);
        ASSERT_EQ(m_asio->start(), STATUS_SUCCESS);
    }

    void StopAsio() {
        ASSERT_TRUE(m_asio);
        ASSERT_EQ(m_asio->stop(), STATUS_SUCCESS);
        for (const ossim::AsioClientRing& ring : m_asio->rings())
            EXPECT_EQ(ring.lostBytes, 0u) << (ring.isCapture() ? "capture" : "render");
        EXPECT_EQ(m_asio->disposeBuffers(), STATUS_SUCCESS);
        EXPECT_EQ(m_asio->close(), STATUS_SUCCESS);
        m_asio.reset();
    }

    // Time moves on; a running ASIO client serves its rings as it wakes.
    void Advance(kernel::Duration duration) {
        if (m_asio)
            m_asio->run(duration);
        else
            m_system.step(duration);
    }

    // Stops the sampling: the timeline is complete.
    void Finish() {
        m_sampler.cancel();
        for (ossim::WaveStream* pin : {&m_render, &m_capture}) Close(*pin);
    }

    // A part of the run begins: the capture pin's frames from here on are
    // its own.
    void BeginPart(const char* name) { m_parts.push_back({name, m_waveReader.framesRead()}); }
    // What the capture pin's reader got in each part, by name.
    std::vector<std::pair<std::string, ReaderTally>> WaveParts() const {
        std::vector<std::pair<std::string, ReaderTally>> parts;
        for (std::size_t i = 0; i < m_parts.size(); ++i)
            parts.emplace_back(
                m_parts[i].first,
                m_waveReader.tally(m_parts[i].second, i + 1 < m_parts.size()
                                                          ? m_parts[i + 1].second
                                                          : m_waveReader.framesRead()));
        return parts;
    }
    ReaderTally WaveTally() const { return m_waveReader.tally(); }
    ReaderTally AsioTally() const { return m_asioReader.tally(); }

private:
    static void OnSample(kernel::Dpc&, void* context, void*, void*) {
        static_cast<Clients*>(context)->Sample();
    }
    void Sample() {
        const std::lock_guard guard(m_lock);
        SampleLocked();
    }
    void SampleLocked() {
        const usbsim::IsochronousSchedule& bus = m_system.bus().isochronous();
        const std::uint64_t produced = bus.framesProduced(m_microphone);
        m_timeline.observe(produced,
                           produced - bus.framesSent(m_microphone) - bus.framesLost(m_microphone),
                           kernel::currentClock().now());
    }

    void Run(ossim::WaveStream& pin) {
        for (ks::KsState state : {ks::KsState::Acquire, ks::KsState::Pause, ks::KsState::Run})
            ASSERT_EQ(m_system.call([&pin, state] { return pin.setState(state); }), STATUS_SUCCESS);
    }

    // Leaving RUN waits for the transfers on the bus.
    void Close(ossim::WaveStream& pin) {
        EXPECT_EQ(m_system.call([&pin] {
            pin.close();
            return STATUS_SUCCESS;
        }),
                  STATUS_SUCCESS);
    }

    io::Registry m_registry; // the driver's settings, this test's own
    usbsim::FunctionDescription m_description;
    ossim::SimulatedSystem m_system;
    const std::uint8_t m_microphone;
    std::mutex m_lock; // the timeline and the readers
    MicrophoneTimeline m_timeline;
    MicrophoneReader m_waveReader{m_timeline, MaxAge};
    MicrophoneReader m_asioReader{m_timeline, MaxAge};
    kernel::Dpc m_sampling{OnSample, this};
    kernel::Timer m_sampler;
    portcls::FilterHandle m_renderFilter;
    portcls::FilterHandle m_captureFilter;
    ossim::WaveStream m_render;
    ossim::WaveStream m_capture;
    std::int16_t m_rampNext = 1;
    std::optional<ossim::AsioClient> m_asio;
    std::vector<std::pair<std::string, std::size_t>> m_parts; // name, first frame
};

class CaptureBesideAsio : public testing::TestWithParam<Headset> {};

// What a reader must have got: the microphone's frames, each new and in
// order, at least `counted` of them, with silence and frames passed over
// within bounds.
struct Expected {
    std::uint64_t counted;
    std::uint64_t mostSilent;
    std::uint64_t leastSilent = 0;
};

void ExpectClean(const std::string& reader, const ReaderTally& tally, const Expected& expected) {
    SCOPED_TRACE(reader);
    const std::string described = entry_test::Describe(tally);
    std::printf("%s: %s\n", reader.c_str(), described.c_str());
    EXPECT_EQ(tally.repeated, 0u) << described;
    EXPECT_EQ(tally.missed, 0u) << described;
    EXPECT_GE(tally.counted, expected.counted) << described;
    EXPECT_LE(tally.silent, expected.mostSilent) << described;
    EXPECT_GE(tally.silent, expected.leastSilent) << described;
}

// The capture pin's reader in each part of the run, and over the whole.
void ExpectWaveParts(const Clients& clients, const std::vector<Expected>& parts) {
    const auto got = clients.WaveParts();
    ASSERT_EQ(got.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        ExpectClean("wave capture, " + got[i].first, got[i].second, parts[i]);
    std::uint64_t counted = 0;
    std::uint64_t silent = 0;
    for (const Expected& part : parts) {
        counted += part.counted;
        silent += part.mostSilent;
    }
    ExpectClean("wave capture, the whole run", clients.WaveTally(), {counted, silent});
}

// Each time the device's stream starts again (an ASIO client starts, or
// stops and then closes its file) a capture pin starts again at its
// buffer's start, and reads up to its buffer (50 ms) of silence in place of
// the round before.
constexpr std::uint64_t SilencePerRestart = 2400;
constexpr std::uint64_t SilenceAsAsioLeaves = 2 * SilencePerRestart;
constexpr std::uint64_t FramesPerMs = 48;

// The pins run alone for 100 ms; an ASIO client of the sample type comes,
// streams both ways beside them for 300 ms and leaves; the pins run on for
// 200 ms. Each is a part of the run.
void AsioComesAndGoes(Clients& clients, const char* coming, std::uint32_t sampleType) {
    ASSERT_NO_FATAL_FAILURE(clients.Start());
    clients.BeginPart("the pins alone");
    ASSERT_NO_FATAL_FAILURE(clients.StartRender());
    ASSERT_NO_FATAL_FAILURE(clients.StartCapture());
    clients.Advance(100ms);
    clients.BeginPart(coming);
    ASSERT_NO_FATAL_FAILURE(clients.StartAsio(sampleType));
    clients.Advance(300ms);
    clients.BeginPart("the ASIO client leaving");
    ASSERT_NO_FATAL_FAILURE(clients.StopAsio());
    clients.Advance(200ms);
    clients.Finish();
}

// The ASIO client in the microphone's format.
TEST_P(CaptureBesideAsio, ACapturePinReadsTheMicrophoneWhileAsioComesAndGoes) {
    Clients clients(GetParam());
    ASSERT_NO_FATAL_FAILURE(AsioComesAndGoes(
        clients, "an ASIO client coming and streaming beside them", asio_sample_type::Int16));
    ExpectWaveParts(clients, {{FramesPerMs * 90, 0},
                              {FramesPerMs * 290, SilencePerRestart},
                              {FramesPerMs * 190, SilenceAsAsioLeaves}});
    ExpectClean("ASIO capture", clients.AsioTally(), {FramesPerMs * 280, 0});
}

// The ASIO client streams; render and capture pins join it for 300 ms; the
// ASIO client leaves and the pins run on.
TEST_P(CaptureBesideAsio, ACapturePinJoiningWhileAsioRunsReadsTheMicrophone) {
    Clients clients(GetParam());
    ASSERT_NO_FATAL_FAILURE(clients.Start());
    ASSERT_NO_FATAL_FAILURE(clients.StartAsio());
    clients.Advance(100ms);
    clients.BeginPart("the pins joining the ASIO client");
    ASSERT_NO_FATAL_FAILURE(clients.StartRender());
    ASSERT_NO_FATAL_FAILURE(clients.StartCapture());
    clients.Advance(300ms);
    clients.BeginPart("the ASIO client leaving");
    ASSERT_NO_FATAL_FAILURE(clients.StopAsio());
    clients.Advance(200ms);
    clients.Finish();
    ExpectWaveParts(clients, {{FramesPerMs * 290, 0}, {FramesPerMs * 190, SilenceAsAsioLeaves}});
    ExpectClean("ASIO capture", clients.AsioTally(), {FramesPerMs * 380, 0});
}

INSTANTIATE_TEST_SUITE_P(Headsets, CaptureBesideAsio, testing::ValuesIn(Headsets),
                         [](const testing::TestParamInfo<Headset>& info) {
                             return std::string(info.param.name);
                         });

// An ASIO client in 32-bit samples runs the microphone in a format the
// 16-bit capture pin cannot keep: the pin reads silence while it streams,
// the microphone before and after, never the round before.
TEST(CaptureBesideAsioInAnotherFormat, ACapturePinReadsSilenceWhileAsioRunsAnotherFormat) {
    Clients clients({"uac2_asio", Uac2Asio});
    ASSERT_NO_FATAL_FAILURE(
        AsioComesAndGoes(clients, "an ASIO client in 32 bits coming and streaming beside them",
                         asio_sample_type::Int32));
    ExpectWaveParts(clients, {{FramesPerMs * 90, 0},
                              {0, FramesPerMs * 300 + SilencePerRestart, FramesPerMs * 280},
                              {FramesPerMs * 190, SilenceAsAsioLeaves}});
    ExpectClean("ASIO capture", clients.AsioTally(), {FramesPerMs * 280, 0});
}

} // namespace
