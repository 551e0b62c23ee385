// A release 2 playback stream with explicit feedback on the simulated bus:
// the device's clock sets the pace, recovery resets the pipes, and the
// clock source takes the rate.
#include "driver/usbstream/uac2_stream_engines.h"
#include "sim/usb/fixtures.h"
#include "stream_test_client.h"
#include "test_clock_source.h"
#include "usb_stream_fixture.h"

#include <algorithm>

namespace usbstream_test {
namespace {

constexpr std::uint8_t PlaybackInterface = 1;
constexpr std::uint8_t PlaybackEndpoint = 0x01;
constexpr std::uint32_t ClockId = 10;
constexpr std::uint8_t SixteenBitSetting = 2;

// Each test builds its own engine through MakePlayback, so the simulated stack starts from the
// device description that the test passes in.
class Uac2RenderTest : public UsbStreamFixture {
protected:
    // Starts the stack from the description and, unless told not to, adds a test clock source with
    // id ClockId as a child of the USB object. It then makes a release 2 render engine on the
    // playback interface that names the same clock id. Last, it ties the one 16-bit stereo 48 kHz
    // format to alternate setting 2.
    CUac2RenderStreamEngine* MakePlayback(usbsim::FunctionDescription description,
                                          bool withClock = true) {
        Start(std::move(description));
        if (withClock) {
            // The clock is held in the fixture rather than locally so it lives for the whole test.
            // It stays null when withClock is false.
            clock = std::make_unique<Held<CTestClockSource>>(
                Make<CTestClockSource>(ClockId, static_cast<IUsbDevice*>(Usb())));
            EXPECT_EQ(Usb()->AddChildObject(clock->get()), STATUS_SUCCESS);
        }
        // ClockId goes to the engine here and to the clock source above. Leaving the source out is
        // what AMissingClockSourceFailsThePrepare depends on.
        auto* engine = static_cast<CUac2RenderStreamEngine*>(
            MakeEngine(UsbStreamKind::uac2Render, PlaybackInterface, 1, ClockId));
        const ks::WaveFormatExtensible format = UsbPcmFormat(2, 16, 48000);
        EXPECT_EQ(engine->AddUsbFormat(&format, SixteenBitSetting), STATUS_SUCCESS);
        return engine;
    }
    void TearDown() override {
        // The clock source is released before the base TearDown runs.
        clock.reset();
        UsbStreamFixture::TearDown();
    }
    // The device's FIFO over the run: the frames it received less those its
    // clock played since the first packet, from `settle` ms on; the spread
    // between the fullest and the emptiest moment.
    std::int64_t FifoSpread(std::uint32_t deviceRate, std::uint64_t settleMicroframes) {
        // Packets are read from the sink of OUT endpoint 0x01 (bit 7 clear), in the order the bus
        // took them.
        const usbsim::OutSink sink = stack->bus.isochronous().sink(PlaybackEndpoint);
        EXPECT_FALSE(sink.packets().empty());
        // After the failed expectation this returns 0, so the caller's bound is not checked
        // against an empty run.
        if (sink.packets().empty()) return 0;
        const std::uint64_t origin = sink.packets().front().microframe;
        std::int64_t received = 0, lowest = INT64_MAX, highest = INT64_MIN;
        for (const usbsim::SinkPacket& packet : sink.packets()) {
            // Each frame is 2 channels of 16 bits, so 4 bytes.
            received += packet.bytes / 4;
            const std::uint64_t elapsed = packet.microframe - origin;
            // There are 8000 microframes a second. For example, 1600 microframes at 47990 Hz gives
            // 1600 × 47990 / 8000 = 9598 frames played.
            const auto played = static_cast<std::int64_t>(elapsed * deviceRate / 8000);
            // The running total has already taken this packet, so packets before `settle` still
            // count toward the fill level; they are only kept out of the extremes.
            if (elapsed < settleMicroframes) continue;
            lowest = std::min(lowest, received - played);
            highest = std::max(highest, received - played);
        }
        // Only the spread is returned, so a steady fill level of any size gives 0.
        return highest - lowest;
    }
    // Opens one 16-bit stereo 48 kHz client and starts it two bus frames after the frame that
    // OpenClient reports. It lets `frames` frames pass, then stops and closes the client under
    // Drive.
    void Run(CUsbStreamEngine* engine, std::uint32_t frames) {
        TestClient client(engine, WaveClientPriority, UsbPcmFormat(2, 16, 48000));
        std::uint32_t a = 0, b = 0, frame = 0;
        ASSERT_EQ(engine->OpenClient(client.Handle(), &a, &b, &frame), STATUS_SUCCESS);
        ASSERT_EQ(engine->StartClient(client.Handle(), frame + 2, &a, &b, nullptr), STATUS_SUCCESS);
        usbsim::advanceFrames(stack->clock, frames);
        Drive(stack->clock, [&] {
            EXPECT_EQ(engine->StopClient(client.Handle(), nullptr), STATUS_SUCCESS);
            EXPECT_EQ(engine->CloseClient(client.Handle(), nullptr), STATUS_SUCCESS);
        });
    }

    std::unique_ptr<Held<CTestClockSource>> clock;
};

// The release 2 device without its feedback endpoint.
usbsim::FunctionDescription WithoutFeedback() {
    // Clears the feedback endpoint of every alternate setting of the first streaming interface, so
    // the engine gets no rate reports.
    usbsim::FunctionDescription d = usbsim::fixtures::uac2FeedbackDevice();
    for (usbsim::AlternateSetting& setting : d.streaming[0].settings) setting.feedback.reset();
    return d;
}

TEST_F(Uac2RenderTest, FeedbackKeepsASlowDevicesFifoWithinTwoPackets) {
    CUac2RenderStreamEngine* engine = MakePlayback(usbsim::fixtures::uac2FeedbackDevice());
    // Offsets the device's sample clock by 10 Hz down to 47990 frames a second, the rate that
    // FifoSpread is given below.
    stack->bus.isochronous().setSampleClockOffset(-10);
    Run(engine, 10000);
    EXPECT_EQ(engine->GetMeasuredRate(), 47989u);
    // No microframe of the run went without a packet.
    EXPECT_EQ(stack->bus.isochronous().sink(PlaybackEndpoint).gaps(), 0u);
    // Two packets of 6 frames; the first 200 ms ran on prebuilt transfers.
    EXPECT_LE(FifoSpread(47990, 200 * 8), 12);
}

TEST_F(Uac2RenderTest, WithoutFeedbackTheFifoDriftsAndTheStreamRunsAtNominal) {
    CUac2RenderStreamEngine* engine = MakePlayback(WithoutFeedback());
    // With the same slow device but no feedback, the engine has nothing to follow.
    stack->bus.isochronous().setSampleClockOffset(-10);
    Run(engine, 10000);
    EXPECT_EQ(engine->GetMeasuredRate(), 48000u);
    // 10000 frames is 10 s. At 10 Hz of drift that is about 100 frames, less the 2 frames of the
    // 200 ms settle, so the bound is 90.
    EXPECT_GE(FifoSpread(47990, 200 * 8), 90) << "10 Hz over 10 s";
}

TEST_F(Uac2RenderTest, ARecoveryResetsThePipesWithoutSelectingAgain) {
    CUac2RenderStreamEngine* engine = MakePlayback(usbsim::fixtures::uac2FeedbackDevice());
    TestClient client(engine, WaveClientPriority, UsbPcmFormat(2, 16, 48000));
    std::uint32_t a = 0, b = 0, frame = 0;
    ASSERT_EQ(engine->OpenClient(client.Handle(), &a, &b, &frame), STATUS_SUCCESS);
    ASSERT_EQ(engine->StartClient(client.Handle(), frame + 2, &a, &b, nullptr), STATUS_SUCCESS);
    usbsim::advanceFrames(stack->clock, 30);
    // These baselines are taken after 30 frames of streaming, so only requests caused by the break
    // below are counted.
    const std::uint32_t selections = stack->function.selections(PlaybackInterface);
    const int resets = stack->bus.received(usbsim::BusRequestKind::resetPipe);
    client.ClearMessages();
    Usb()->BreakTransfers(1);
    // What was in flight (100 ms ahead) comes back before recovery begins.
    usbsim::advanceFrames(stack->clock, 200);
    // Exactly two pipe resets, one for the data endpoint and one for the feedback endpoint.
    EXPECT_EQ(stack->bus.received(usbsim::BusRequestKind::resetPipe) - resets, 2)
        << "data, feedback";
    // The interface is not selected again.
    EXPECT_EQ(stack->function.selections(PlaybackInterface), selections);
    // The client hears no formatApplied, because the format never changed.
    for (const HeardMessage& m : client.Messages())
        EXPECT_NE(m.code, stream_message::formatApplied);
    const std::size_t packets = stack->bus.isochronous().sink(PlaybackEndpoint).packets().size();
    usbsim::advanceFrames(stack->clock, 50);
    // 50 frames of 8 microframes each is 400 packets, so streaming is back at one packet per
    // microframe.
    EXPECT_GE(stack->bus.isochronous().sink(PlaybackEndpoint).packets().size() - packets, 50u * 8);
    Drive(stack->clock, [&] {
        EXPECT_EQ(engine->StopClient(client.Handle(), nullptr), STATUS_SUCCESS);
        EXPECT_EQ(engine->CloseClient(client.Handle(), nullptr), STATUS_SUCCESS);
    });
}

TEST_F(Uac2RenderTest, AMissingClockSourceFailsThePrepare) {
    CUac2RenderStreamEngine* engine =
        MakePlayback(usbsim::fixtures::uac2FeedbackDevice(), /*withClock=*/false);
    TestClient client(engine, WaveClientPriority, UsbPcmFormat(2, 16, 48000));
    std::uint32_t a = 0, b = 0, frame = 0;
    // The open fails because no clock source with id ClockId was added.
    EXPECT_EQ(engine->OpenClient(client.Handle(), &a, &b, &frame), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->GetStreamState(), UsbStreamState::closed);
    // The interface stays on alternate setting 0.
    EXPECT_EQ(stack->function.alternateSetting(PlaybackInterface), 0);
}

TEST_F(Uac2RenderTest, AbortPipeSpeaksOnlyForTheMakersFormat) {
    CUac2RenderStreamEngine* engine = MakePlayback(usbsim::fixtures::uac2FeedbackDevice());
    ks::WaveFormatExtensible vendor = UsbPcmFormat(2, 16, 48000);
    vendor.SubFormat = MakerVendorSubFormat;
    ASSERT_EQ(engine->AddUsbFormat(&vendor, SixteenBitSetting), STATUS_SUCCESS);
    // The same open, abort and close run first with the standard format and then with the vendor
    // one. The request log size is the baseline for each pass.
    for (const bool makers : {false, true}) {
        TestClient client(engine, WaveClientPriority, makers ? vendor : UsbPcmFormat(2, 16, 48000));
        std::uint32_t a = 0, b = 0, frame = 0;
        ASSERT_EQ(engine->OpenClient(client.Handle(), &a, &b, &frame), STATUS_SUCCESS);
        const std::size_t requests = stack->function.log().size();
        engine->AbortPipe();
        if (makers) {
            ASSERT_EQ(stack->function.log().size(), requests + 1);
            const auto& sent = stack->function.log().back();
            // 0x41 is a host-to-device vendor request whose recipient is an interface, so wIndex
            // carries the playback interface.
            EXPECT_EQ(sent.setup.bmRequestType, 0x41);
            EXPECT_EQ(sent.setup.bRequest, 0x10);
            EXPECT_EQ(sent.setup.wIndex.value(), PlaybackInterface);
        } else {
            // With the standard subformat, AbortPipe sends nothing.
            EXPECT_EQ(stack->function.log().size(), requests);
        }
        ASSERT_EQ(engine->CloseClient(client.Handle(), nullptr), STATUS_SUCCESS);
    }
}

} // namespace
} // namespace usbstream_test
