// Capture streams of both releases on the simulated bus: what arrives is the
// device's frames in order, with silence where a packet came back empty.
#include "sim/usb/fixtures.h"
#include "stream_test_client.h"
#include "test_clock_source.h"
#include "usb_stream_fixture.h"

namespace usbstream_test {
namespace {

constexpr std::uint8_t MicrophoneInterface = 2;
constexpr std::uint32_t ClockId = 10;

// The 16-bit samples of a mono capture.
std::vector<std::uint16_t> Samples(const std::vector<std::uint8_t>& bytes) {
    // Bytes are paired little-endian, low byte first, and the halving drops an odd trailing byte,
    // so 5 bytes give 2 samples.
    std::vector<std::uint16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

class CaptureStreamTest : public UsbStreamFixture {
protected:
    // Each engine gets one mono 16-bit format at the given rate. A failed AddUsbFormat is only an
    // EXPECT, so the engine is still returned and the test goes on.
    CUsbStreamEngine* MakeMicrophone(UsbStreamKind kind, std::uint32_t rate) {
        CUsbStreamEngine* engine = MakeEngine(kind, MicrophoneInterface, 10, ClockId);
        const ks::WaveFormatExtensible format = UsbPcmFormat(1, 16, rate);
        EXPECT_EQ(engine->AddUsbFormat(&format, 1), STATUS_SUCCESS);
        return engine;
    }
    // Opens, starts, runs the frames, stops and closes; what the client got.
    std::vector<std::uint8_t> Run(CUsbStreamEngine* engine, std::uint32_t rate,
                                  std::uint32_t frames, std::uint32_t valueA = 10,
                                  std::uint32_t valueB = 10) {
        TestClient client(engine, WaveClientPriority, UsbPcmFormat(1, 16, rate), valueA, valueB);
        std::uint32_t a = 0, b = 0, frame = 0;
        EXPECT_EQ(engine->OpenClient(client.Handle(), &a, &b, &frame), STATUS_SUCCESS);
        // The value OpenClient wrote to b is kept so a test can check it after Run has closed the
        // client.
        lastValueB = b;
        // Starting two frames past the frame OpenClient reported gives the engine lead time before
        // its first packet.
        EXPECT_EQ(engine->StartClient(client.Handle(), frame + 2, &a, &b, nullptr), STATUS_SUCCESS);
        usbsim::advanceFrames(stack->clock, frames);
        // Stop and close are issued through Drive on the same simulated clock that runs the
        // stream, not called directly.
        Drive(stack->clock, [&] {
            EXPECT_EQ(engine->StopClient(client.Handle(), nullptr), STATUS_SUCCESS);
            EXPECT_EQ(engine->CloseClient(client.Handle(), nullptr), STATUS_SUCCESS);
        });
        return client.Captured();
    }
    std::uint32_t lastValueB = 0;
};

TEST_F(CaptureStreamTest, EveryFrameArrivesInOrderAtBothReleases) {
    struct Case {
        const char* name;
        usbsim::FunctionDescription (*device)();
        UsbStreamKind kind;
    };
    for (const Case& c :
         {Case{"release 1", usbsim::fixtures::uac1Headset, UsbStreamKind::uac1Capture},
          Case{"release 2", usbsim::fixtures::uac2FeedbackDevice, UsbStreamKind::uac2Capture}}) {
        SCOPED_TRACE(c.name);
        // Each case starts its own stack and stops it at the end of the loop, so the second
        // release does not see the first one's state.
        Start(c.device());
        // The clock source uses the same ClockId that MakeEngine is given, and it is added as a
        // child of the USB object before the engine is built.
        Held<CTestClockSource> clock(
            Make<CTestClockSource>(ClockId, static_cast<IUsbDevice*>(Usb())));
        ASSERT_EQ(Usb()->AddChildObject(clock.get()), STATUS_SUCCESS);
        CUsbStreamEngine* engine = MakeMicrophone(c.kind, 48000);
        const std::vector<std::uint16_t> samples = Samples(Run(engine, 48000, 1000));
        // The floor is 90% of one second of samples: 48000 * 9 / 10 = 43200.
        ASSERT_GE(samples.size(), 48000u * 9 / 10);
        // The uint16 cast lets the expected count wrap at 65536. A dropped, repeated or reordered
        // sample fails at its own index.
        for (std::size_t i = 1; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], static_cast<std::uint16_t>(samples[0] + i)) << "frame " << i;
        Stop();
    }
}

TEST_F(CaptureStreamTest, AShortRequestGetsTenMillisecondsInFlight) {
    Start(usbsim::fixtures::uac1Headset());
    CUsbStreamEngine* engine = MakeMicrophone(UsbStreamKind::uac1Capture, 48000);
    // The client asks for 1 and 2. The test expects b raised to 10 and ten transfers in flight.
    Run(engine, 48000, 20, 1, 2);
    EXPECT_EQ(lastValueB, 10u);
    EXPECT_EQ(engine->GetTransfersInFlight(), 10u);
}

// A high-speed release 1 microphone at 4 kHz, eight packets a millisecond of
// at most two frames: every other packet comes back empty.
usbsim::FunctionDescription SparseMicrophone() {
    usbsim::FunctionDescription d = usbsim::fixtures::uac1Headset();
    d.highSpeed = true;
    usbsim::AlternateSetting& setting = d.streaming[1].settings[0];
    setting.format.rates = {4000};
    // Four bytes hold two 16-bit mono frames, which matches the GetFramesPerPacket() of 2 checked
    // below.
    setting.data.maxPacketSize = 4;
    setting.data.interval = 1;
    return d;
}

TEST_F(CaptureStreamTest, AnEmptyPacketBecomesSilenceThatStaysInItsSlot) {
    Start(SparseMicrophone());
    CUsbStreamEngine* engine = MakeMicrophone(UsbStreamKind::uac1Capture, 4000);
    const std::vector<std::uint16_t> samples = Samples(Run(engine, 4000, 1000));
    ASSERT_EQ(engine->GetFramesPerPacket(), 2u);
    std::vector<std::uint16_t> data;
    std::size_t silence = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A zero that follows 0xFFFF is the count wrapping, so it is kept as data. Any other zero
        // is counted as silence and left out of data.
        if (samples[i] == 0 && (data.empty() || data.back() != 0xFFFF)) {
            ++silence;
            continue;
        }
        data.push_back(samples[i]);
    }
    // 3600 is 90% of the 4000 frames a second at this rate.
    ASSERT_GE(data.size(), 3600u);
    for (std::size_t i = 1; i < data.size(); ++i)
        ASSERT_EQ(data[i], static_cast<std::uint16_t>(data[0] + i)) << "frame " << i;
    // One empty packet a frame of data: two frames of silence each, the
    // packet's slot, not the five a millisecond of the rate would take.
    EXPECT_NEAR(static_cast<double>(silence) / static_cast<double>(data.size()), 2.0, 0.05);
}

TEST_F(CaptureStreamTest, AHighSpeedPacketHoldsItsExtraTransactions) {
    usbsim::FunctionDescription d = SparseMicrophone();
    d.streaming[1].settings[0].format.rates = {48000};
    // 2 transactions of 8 bytes give 16 bytes, or 8 mono 16-bit frames, which is the value checked
    // below.
    d.streaming[1].settings[0].data.maxPacketSize = 0x0808; // two transactions of 8 bytes
    Start(std::move(d));
    CUsbStreamEngine* engine = MakeMicrophone(UsbStreamKind::uac1Capture, 48000);
    const std::vector<std::uint16_t> samples = Samples(Run(engine, 48000, 200));
    EXPECT_EQ(engine->GetFramesPerPacket(), 8u);
    // The floor is 48 samples a millisecond over 150 of the 200 frames run.
    ASSERT_GE(samples.size(), 48u * 150);
    for (std::size_t i = 1; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], static_cast<std::uint16_t>(samples[0] + i)) << "frame " << i;
}

} // namespace
} // namespace usbstream_test
