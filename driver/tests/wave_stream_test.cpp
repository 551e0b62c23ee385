/*
 * Tests a wave stream by driving a fake engine and DMA buffer through KS state changes and engine
 * messages. They check the buffer size, the order of client calls, where packet copies wrap,
 * position estimates, where capture packets land, format changes and silence fill. The
 * WaveStreamTest fixture opens a stream with Open, and Run steps it up to RUN. Pattern writes a
 * known byte pattern into the buffer, so that Expected can predict what each Fill copies out.
 * Tests that loop over cases call TearDown and SetUp for each one, so every case starts from a
 * fresh endpoint, engine and buffer.
 */
#include "platform/kernel/clock.h"
#include "wave_test_support.h"

#include <algorithm>
#include <numeric>

namespace {

using namespace wave_test;

// Stereo 16-bit at 48 kHz uses 4-byte frames, which is 192 bytes a millisecond, so 50 ms fills
// 9600 bytes. The 44.1 kHz twin gives 176.4 bytes a millisecond.
const auto Pcm48 = Extensible(2, 16, 48000);
const auto Pcm44 = Extensible(2, 16, 44100);
// ORed into formatApplied's first argument beside the milliseconds per transfer. As the lead
// computations below show, the second argument counts the transfers in flight, so 4 | Changed with
// 2 gives a lead of 2 x 4 x 192 = 1536 bytes at 48 kHz.
constexpr std::uintptr_t Changed = stream_message::formatChangedBit;

class WaveStreamTest : public WaveTest {
protected:
    // The given format goes first in the endpoint's list, ahead of `more`. The ASSERTs return only
    // from Open, so a failure here does not by itself stop the calling test.
    void Open(std::uint32_t direction, const ks::WaveFormatExtensible& format,
              std::vector<ks::WaveFormatExtensible> more = {}) {
        more.insert(more.begin(), format);
        MakeEndpoint(direction, more);
        ASSERT_EQ(InitMiniport(), STATUS_SUCCESS);
        ASSERT_EQ(OpenStream(MakeFormat(format)), STATUS_SUCCESS);
    }
    // Only the status of the last SetState survives. An earlier step's failure is overwritten
    // unless it is the last one.
    NTSTATUS Step(std::initializer_list<ks::KsState> states) {
        NTSTATUS status = STATUS_SUCCESS;
        for (ks::KsState state : states) status = stream->SetState(state);
        return status;
    }
    void Run() {
        ASSERT_EQ(Step({ks::KsState::Acquire, ks::KsState::Pause, ks::KsState::Run}),
                  STATUS_SUCCESS);
    }
    // Fills the cyclic buffer with its byte offsets (mod 251).
    void Pattern() {
        // Covers the whole allocation, not BufferSize, so bytes past a smaller port size keep the
        // pattern too. The copy checks at the end of the smaller-size test rely on this.
        auto* bytes = static_cast<std::uint8_t*>(dma->SystemAddress());
        for (std::uint32_t i = 0; i < dma->AllocatedBufferSize(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    // The 0xEE prefill marks bytes the stream did not write, so a refused or foreign packet comes
    // back all 0xEE.
    std::vector<std::uint8_t> Fill(UsbStreamClientRecord* record, std::uint32_t length) {
        std::vector<std::uint8_t> packet(length, 0xEE);
        engine->Send(record, stream_message::fillPacket,
                     reinterpret_cast<std::uintptr_t>(packet.data()), length);
        return packet;
    }
    // Starts at 0, so a failed GetPosition reads as position 0 besides failing the EXPECT.
    std::uint32_t Position() {
        std::uint32_t position = 0;
        EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
        return position;
    }
    // Mirrors Pattern with a wrap at `size`, which may be smaller than the allocation. For
    // example, from 3500 with length 1000 and size 4000 it yields the pattern of 3500..3999 and
    // then of 0..499.
    static std::vector<std::uint8_t> Expected(std::uint32_t from, std::uint32_t length,
                                              std::uint32_t size) {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>((from + i) % size % 251);
        return bytes;
    }
};

// The sizes are 50 ms rounded down to whole frames. At 22050 Hz, 50 ms is 1102.5 frames, so 1102 x
// 4 = 4408 bytes. Six 24-bit channels at 96 kHz give 18-byte frames, so 4800 x 18 = 86400 bytes.
TEST_F(WaveStreamTest, BufferHoldsFiftyMillisecondsOfWholeFrames) {
    struct Case {
        ks::WaveFormatExtensible format;
        std::uint32_t bytes;
    };
    for (const Case& c : std::vector<Case>{{Pcm48, 9600},
                                           {Pcm44, 8820},
                                           {Extensible(2, 16, 22050), 4408},
                                           {Extensible(6, 24, 96000), 86400}}) {
        SCOPED_TRACE(c.bytes);
        TearDown();
        SetUp();
        Open(Render, c.format);
        EXPECT_EQ(dma->AllocatedBufferSize(), c.bytes);
        EXPECT_EQ(dma->BufferSize(), c.bytes);
        EXPECT_EQ(dma->TransferCount(), c.bytes);
    }
}

TEST_F(WaveStreamTest, RunRegistersOpensAndStartsTheClientAndPauseTakesItDown) {
    Open(Render, Pcm48);
    Run();
    // A fresh start logs discard first, then register, open and start, in that order. The numbers
    // in the strings are the fake engine's records of the arguments.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"discard", "register 3 5 3", "open", "start 102"}))
        << "a stream starting anew has the limiter's held frames dropped";
    EXPECT_EQ(stream->SetState(ks::KsState::Run), STATUS_SUCCESS);
    EXPECT_EQ(engine->calls.size(), 4u) << "the same state again does nothing";
    engine->calls.clear();
    EXPECT_EQ(Step({ks::KsState::Pause}), STATUS_SUCCESS);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"stop", "close", "unregister"}));
    Run();
    engine->calls.clear();
    EXPECT_EQ(Step({ks::KsState::Stop}), STATUS_SUCCESS);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"stop", "close", "unregister"}))
        << "a jump from RUN to STOP takes the client down too";
    Run();
    engine->calls.clear();
    // Closing while in RUN must log the same teardown as an explicit step down to PAUSE.
    CloseStream(); // destruction steps down from RUN
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"stop", "close", "unregister"}));
}

TEST_F(WaveStreamTest, AFailingRunStepUndoesTheEarlierOnes) {
    struct Case {
        const char* step;
        std::vector<std::string> calls;
    };
    // Each case names the engine step that fails and the calls expected from it. Steps already
    // done are undone in reverse: a failed open adds unregister, and a failed start adds close and
    // then unregister. The stream stays in PAUSE.
    for (const Case& c : std::vector<Case>{
             {"register", {"discard", "register 3 5 3"}},
             {"open", {"discard", "register 3 5 3", "open", "unregister"}},
             {"start",
              {"discard", "register 3 5 3", "open", "start 102", "close", "unregister"}}}) {
        SCOPED_TRACE(c.step);
        TearDown();
        SetUp();
        Open(Render, Pcm48);
        ASSERT_EQ(Step({ks::KsState::Acquire, ks::KsState::Pause}), STATUS_SUCCESS);
        engine->failStep = c.step;
        EXPECT_EQ(stream->SetState(ks::KsState::Run), kernel::STATUS_UNSUCCESSFUL);
        EXPECT_EQ(engine->calls, c.calls);
        EXPECT_EQ(Stream()->GetState(), ks::KsState::Pause);
    }
    // Freeing the buffer with no engine fault injected shows that RUN also needs a buffer.
    dma->FreeBuffer();
    engine->failStep.clear();
    EXPECT_EQ(stream->SetState(ks::KsState::Run), kernel::STATUS_UNSUCCESSFUL) << "no buffer";
}

TEST_F(WaveStreamTest, RenderPacketsWrapAroundTheBufferFromTheLeadTheMessageGives) {
    Open(Render, Pcm48);
    Pattern();
    Run();
    UsbStreamClientRecord* own = engine->Client();
    // Two transfers of 4 ms in flight: 2 x 4 x 192 bytes behind the end.
    engine->Send(own, stream_message::formatApplied, 4 | Changed, 2);
    // The first packet starts one lead (1536) behind the end, at 8064. Lengths 1000, 500 and 1000
    // then end at 9064, 9564 and 10564 % 9600 = 964.
    std::uint32_t at = 9600 - 1536;
    for (std::uint32_t length : {1000u, 500u, 1000u}) {
        EXPECT_EQ(Fill(own, length), Expected(at, length, 9600));
        at = (at + length) % 9600;
    }
    EXPECT_EQ(at, 964u);
    // A packet the buffer cannot hold is left alone.
    EXPECT_EQ(Fill(own, 9600), std::vector<std::uint8_t>(9600, 0xEE));
    // Another client's packet is not this stream's to fill, but the place moves on.
    UsbStreamClientRecord* other = engine->Foreign(Pcm48);
    EXPECT_EQ(Fill(other, 192), std::vector<std::uint8_t>(192, 0xEE));
    // The 192 bytes asked for by the other client still advance the place, so own bytes resume at
    // 964 + 192 = 1156.
    EXPECT_EQ(Fill(own, 8), Expected(at + 192, 8, 9600));
}

// A stream paused from RUN goes on from where its packets and its position
// stopped when the device runs the same format again; a pass through
// ACQUIRE, or the device running another client's format, starts it anew
// behind the buffer's end.
TEST_F(WaveStreamTest, RunAfterAPauseGoesOnFromThePositionsUnlessTheyStartAnew) {
    struct Case {
        const char* name;
        std::vector<ks::KsState> between; // after PAUSE, before RUN
        bool otherFormat;
        bool goesOn;
        bool discards; // the limiter's held frames, at the second RUN
    };
    // This is the same 1536-byte lead that formatApplied with 4 | Changed and 2 sets.
    const std::uint32_t lead = 2 * 4 * 192;
    for (const Case& c : std::vector<Case>{
             {"paused and run", {}, false, true, false},
             {"through ACQUIRE", {ks::KsState::Acquire, ks::KsState::Pause}, false, false, true},
             // The engine itself starts its limiter anew in another format.
             {"another format on the device", {}, true, false, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Open(Render, Pcm48, {Pcm44});
        Pattern();
        Run();
        engine->Send(engine->Client(), stream_message::formatApplied, 4 | Changed, 2);
        Fill(engine->Client(), 1000);
        engine->Send(engine->Client(), stream_message::transferDone, 1000);
        ASSERT_EQ(Step({ks::KsState::Pause}), STATUS_SUCCESS);
        EXPECT_EQ(Position(), 1000u);
        for (ks::KsState state : c.between) ASSERT_EQ(stream->SetState(state), STATUS_SUCCESS);
        engine->calls.clear();
        ASSERT_EQ(Step({ks::KsState::Run}), STATUS_SUCCESS);
        ASSERT_FALSE(engine->calls.empty());
        EXPECT_EQ(engine->calls.front() == "discard", c.discards);
        UsbStreamClientRecord* own = engine->Client();
        engine->Send(c.otherFormat ? engine->Foreign(Pcm44) : own, stream_message::formatApplied,
                     4 | Changed, 2);
        // When the stream goes on, the next packet resumes past the 1000 bytes already sent: 8064
        // + 1000 = 9064. Otherwise it restarts at the lead, 8064.
        const std::uint32_t at = (9600 - lead + (c.goesOn ? 1000 : 0)) % 9600;
        EXPECT_EQ(Fill(own, 500), Expected(at, 500, 9600));
        EXPECT_EQ(Position(), c.goesOn ? 1000u : 0u);
    }
}

TEST_F(WaveStreamTest, ASmallerBufferSizeBoundsPositionsAndCopies) {
    Open(Render, Pcm48);
    // Setting the size to the allocated 9600 changes nothing observable. The later 4000 shrinks
    // only the wrap point, while the allocation stays at 9600.
    dma->SetBufferSize(9600);
    EXPECT_EQ(dma->BufferSize(), 9600u) << "the allocated size itself is ignored";
    dma->SetBufferSize(4000);
    EXPECT_EQ(dma->BufferSize(), 4000u);
    EXPECT_EQ(dma->AllocatedBufferSize(), 9600u);
    Pattern();
    Run();
    UsbStreamClientRecord* own = engine->Client();
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    // A lead of 3 x 5 x 192 = 2880 bytes puts the start at 1120. The four fills of 1000 then begin
    // at 1120, 2120, 3120 and 120.
    std::uint32_t at = 4000 - 2880;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Fill(own, 1000), Expected(at, 1000, 4000));
        at = (at + 1000) % 4000;
    }
    // Completed bytes wrap at the port's size: 5000 % 4000 = 1000.
    for (int i = 0; i < 5; ++i) engine->Send(own, stream_message::transferDone, 1000);
    EXPECT_EQ(Position(), 1000u) << "5000 bytes on a 4000-byte buffer";
    // Copies outside the size the port uses are refused.
    auto* buffer = static_cast<std::uint8_t*>(dma->SystemAddress());
    const std::uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // This copy would cross 4000, so it is refused whole and byte 3996 keeps its pattern. The next
    // copy ends exactly at 4000, so it lands and its last byte is 8.
    dma->CopyTo(buffer + 3996, source, 8);
    EXPECT_EQ(buffer[3996], 3996 % 251);
    dma->CopyTo(buffer + 3992, source, 8);
    EXPECT_EQ(buffer[3999], 8);
    // A lead longer than the buffer still starts inside it.
    dma->SetBufferSize(2000);
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    // The 2880-byte lead wraps into the 2000-byte buffer: 2880 % 2000 = 880, so the start is 2000
    // - 880 = 1120.
    EXPECT_EQ(Fill(own, 8), Expected(2000 - 880, 8, 2000));
}

TEST_F(WaveStreamTest, RateConvertingBookkeepingIsExactOverASecond) {
    // The device's packets of one millisecond, transfers of five packets.
    struct Case {
        ks::WaveFormatExtensible stream;
        ks::WaveFormatExtensible device;
        std::uint32_t bytesPerSecond;
    };
    for (const Case& c : std::vector<Case>{{Pcm44, Pcm48, 176400}, {Pcm48, Pcm44, 192000}}) {
        SCOPED_TRACE(c.bytesPerSecond);
        TearDown();
        SetUp();
        Open(Render, c.stream, {c.device});
        Run();
        port.notifications = 0;
        UsbStreamClientRecord* own = engine->Client();
        own->Format = c.device; // the device runs another rate for this client
        engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
        const std::uint32_t frame = c.device.Format.nBlockAlign;
        const std::uint32_t rate = c.device.Format.nSamplesPerSec;
        std::uint32_t transfer = 0;
        for (std::uint32_t ms = 0; ms < 1000; ++ms) {
            // Whole frames per packet, as a device paces a rate that is no
            // multiple of 1000.
            const std::uint32_t packet = ((ms + 1) * rate / 1000 - ms * rate / 1000) * frame;
            Fill(own, packet);
            transfer += packet;
            if (ms % 5 == 4) {
                engine->Send(own, stream_message::transferDone, transfer);
                transfer = 0;
            }
        }
        // The device's bytes are converted to the stream's rate, and a second of them must total
        // exactly the stream's bytes per second. There is one notification per 5 ms transfer,
        // which makes 200.
        EXPECT_EQ(Stream()->GetTotalBytes(), c.bytesPerSecond);
        EXPECT_EQ(port.notifications.load(), 200u);
    }
}

TEST_F(WaveStreamTest, PositionNeverRunsPastThePacketInFlight) {
    Open(Render, Pcm48);
    Run();
    UsbStreamClientRecord* own = engine->Client();
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    Fill(own, 960);
    Fill(own, 960);
    engine->Send(own, stream_message::transferDone, 960);
    struct Case {
        std::chrono::microseconds after;
        std::uint32_t position;
    };
    // The clock advances add up. After 1010 µs, one whole millisecond of 192 bytes is counted past
    // the 960 completed. After about 100 ms the position stops at 1920, the end of the second
    // packet sent.
    for (const Case& c : std::vector<Case>{{std::chrono::microseconds(0), 960},
                                           {std::chrono::microseconds(1010), 960 + 192},
                                           {std::chrono::microseconds(100000), 960 + 960}}) {
        clock.advance(c.after);
        EXPECT_EQ(Position(), c.position);
    }
    ASSERT_EQ(stream->SetState(ks::KsState::Pause), STATUS_SUCCESS);
    EXPECT_EQ(Position(), 960u) << "a paused stream reports its completed position";
}

TEST_F(WaveStreamTest, CapturePositionTrailsByTheTransferNotYetEstimated) {
    Open(Capture, Pcm48);
    Run();
    UsbStreamClientRecord* own = engine->Client();
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    engine->Send(own, stream_message::transferDone, 960);
    EXPECT_EQ(Position(), 0u) << "the whole transfer is still owed";
    clock.advance(std::chrono::microseconds(2500));
    // After 2.5 ms, 480 of the transfer's 960 bytes count as estimated (2.5 x 192), so the
    // position is the 480 that remain.
    EXPECT_EQ(Position(), 960u - 480u);
}

TEST_F(WaveStreamTest, PositionHoldsAfterMonthsOfUptime) {
    // This advance puts about 200 days on the clock before the stream opens. The same 1 ms
    // estimate must still give 192 bytes past the completed 960.
    clock.advance(std::chrono::hours(24 * 200));
    Open(Render, Pcm48);
    Run();
    UsbStreamClientRecord* own = engine->Client();
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    Fill(own, 960);
    Fill(own, 960);
    engine->Send(own, stream_message::transferDone, 960);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Position(), 960u + 192u);
}

// The device runs the format of the client it serves, maybe another's (an
// ASIO client of higher priority). A capture packet in the stream's own
// layout lands whoever it came for, one after the other, wrapping at the
// end. A change of the device's format starts the stream again at the
// buffer's start, which its reader takes for the buffer coming round: from
// the last packet kept to the end the buffer reads as silence, not as the
// round before. A packet in another layout (24 bits at 96 kHz) cannot be
// kept: the stream stores the silence of the time it stands for, over what
// the buffer held, and the position keeps pace.
TEST_F(WaveStreamTest, CapturePacketsLandWhoeverTheyCameForAndNeverLeaveTheRoundBefore) {
    // 6-byte frames at 96 kHz give 576 bytes a millisecond, against the stream's 192.
    const auto hiRes = Extensible(2, 24, 96000); // 576 bytes a millisecond
    Open(Capture, Pcm48, {hiRes});
    Run();
    UsbStreamClientRecord* own = engine->Client();
    engine->Send(own, stream_message::formatApplied, 5 | Changed, 3);
    auto* buffer = static_cast<std::uint8_t*>(dma->SystemAddress());
    const auto bytes = [buffer](std::uint32_t from, std::uint32_t to) {
        return std::vector<std::uint8_t>(buffer + from, buffer + to);
    };
    const auto arrive = [&](UsbStreamClientRecord* client, const std::vector<std::uint8_t>& packet,
                            bool done) {
        engine->Send(client, stream_message::packetArrived,
                     reinterpret_cast<std::uintptr_t>(packet.data()), packet.size());
        if (done) engine->Send(client, stream_message::transferDone, packet.size());
    };
    std::vector<std::uint8_t> first(1000);
    std::iota(first.begin(), first.end(), 0);
    std::vector<std::uint8_t> second(1000);
    std::iota(second.begin(), second.end(), 100);
    for (int i = 0; i < 5; ++i) arrive(own, first, false);
    // Another client takes the device in the same format: no change.
    UsbStreamClientRecord* other = engine->Foreign(Pcm48);
    // The format is applied without the Changed bit, so the landing place continues where it was.
    engine->Send(other, stream_message::formatApplied, 1, 2);
    for (int i = 0; i < 5; ++i) arrive(other, second, false);
    // The own client's five packets fill 0..5000, so the fifth sits at 4000. The other client's
    // five follow from 5000.
    EXPECT_EQ(bytes(4000, 5000), first);
    EXPECT_EQ(bytes(5000, 6000), second);
    // Ten packets: the last starts at 9000 and wraps 400 bytes to the start.
    EXPECT_EQ(bytes(9000, 9600), std::vector<std::uint8_t>(second.begin(), second.begin() + 600));
    EXPECT_EQ(bytes(0, 400), std::vector<std::uint8_t>(second.begin() + 600, second.end()));

    UsbStreamClientRecord* high = engine->Foreign(hiRes);
    // With the Changed bit, the stream restarts at the buffer's start. Everything past the last
    // kept byte (400) is zeroed and the position is 0.
    engine->Send(high, stream_message::formatApplied, 1 | Changed, 2);
    EXPECT_EQ(bytes(0, 400), std::vector<std::uint8_t>(second.begin() + 600, second.end()))
        << "the packets kept";
    EXPECT_EQ(std::count(buffer + 400, buffer + 9600, 0), 9600 - 400) << "not silence";
    EXPECT_EQ(Position(), 0u);

    Pattern();
    // Each hi-res transfer holds 2880 bytes, which is 5 ms, and stands for 5 x 192 = 960 bytes of
    // stream silence. Four of them give 3840.
    for (int i = 0; i < 4; ++i) arrive(high, std::vector<std::uint8_t>(576 * 5, 0x5A), true);
    // Four transfers of 5 ms: 20 ms of the stream's 192 bytes a millisecond.
    EXPECT_EQ(std::count(buffer, buffer + 3840, 0), 3840) << "not silence";
    EXPECT_EQ(bytes(3840, 9600), Expected(3840, 9600 - 3840, 9600)) << "past it, as it was";
    // The status is not checked here. The next line reads the completed position after the pause.
    stream->SetState(ks::KsState::Pause);
    EXPECT_EQ(Position(), 3840u) << "the position keeps pace with the silence";
}

TEST_F(WaveStreamTest, MessagesWaitForAClientAndAnActiveRecord) {
    Open(Render, Pcm48);
    UsbStreamClientRecord* other = engine->Foreign(Pcm48);
    engine->Send(other, stream_message::transferDone, 960);
    EXPECT_EQ(port.notifications.load(), 0u) << "not registered: no callback";
    Run();
    // A record that is not active has its messages ignored, even once the stream runs.
    other->Active = 0;
    engine->Send(other, stream_message::transferDone, 960);
    EXPECT_EQ(port.notifications.load(), 0u);
    other->Active = 1;
    engine->Send(other, stream_message::transferDone, 960);
    EXPECT_EQ(port.notifications.load(), 1u)
        << "another client's transfers still move the position";
    // The DRM interface is taken from the same stream object, and the content id reaches the
    // engine as "content 7".
    auto* drm = static_cast<portcls::IDrmAudioStream*>(Stream());
    EXPECT_EQ(drm->SetContentId(7, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(engine->calls.back(), "content 7");
}

TEST_F(WaveStreamTest, FormatChangesOnlyWhileStoppedAndOnlyWhenTheShapeDiffers) {
    Open(Render, Pcm48, {Pcm44, Extensible(2, 24, 48000)});
    Run();
    // SetFormat is refused while running, even for a format the endpoint offers.
    EXPECT_EQ(stream->SetFormat(MakeFormat(Pcm44).get()), kernel::STATUS_UNSUCCESSFUL);
    ASSERT_EQ(stream->SetState(ks::KsState::Pause), STATUS_SUCCESS);
    std::int64_t position = 9600;
    EXPECT_EQ(stream->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
    // 9600 bytes at 192 bytes a millisecond is 50 ms.
    EXPECT_EQ(position, 500000) << "50 ms in 100-ns units";
    void* before = dma->SystemAddress();
    // The same shape keeps the same buffer. A deeper sample reallocates: 6-byte frames give 50 x
    // 288 = 14400 bytes.
    EXPECT_EQ(stream->SetFormat(MakeFormat(Pcm48).get()), STATUS_SUCCESS);
    EXPECT_EQ(dma->SystemAddress(), before);
    EXPECT_EQ(stream->SetFormat(MakeFormat(Extensible(2, 24, 48000)).get()), STATUS_SUCCESS);
    EXPECT_EQ(dma->AllocatedBufferSize(), 14400u);
    // Mono 16-bit at 8 kHz is not among the formats passed to Open.
    EXPECT_EQ(stream->SetFormat(MakeFormat(Extensible(1, 16, 8000)).get()),
              kernel::STATUS_INVALID_PARAMETER);
    std::uint32_t framing = 0;
    // In the now 24-bit format a millisecond is 288 bytes, so the expected 10 ms framing is 10 x
    // 288 = 2880 bytes.
    EXPECT_EQ(stream->SetNotificationFreq(20, &framing), 10u);
    EXPECT_EQ(framing, 2880u);
}

TEST_F(WaveStreamTest, SilenceFillsInsideTheBufferWithTheFormatsZero) {
    const auto eightBit = Extensible(1, 8, 48000);
    Open(Render, eightBit);
    auto* buffer = static_cast<std::uint8_t*>(dma->SystemAddress());
    stream->Silence(buffer + 10, 20);
    // Unsigned 8-bit PCM is silent at 0x80. Bytes 10..29 get it, and byte 30 is untouched.
    EXPECT_EQ(buffer[10], 0x80);
    EXPECT_EQ(buffer[29], 0x80);
    EXPECT_EQ(buffer[30], 0);
    // This range runs 4 bytes past the allocation, so none of it is written, not even the part
    // inside.
    stream->Silence(buffer + dma->AllocatedBufferSize() - 4, 8);
    EXPECT_EQ(buffer[dma->AllocatedBufferSize() - 1], 0) << "a range past the end is refused";
}

} // namespace
