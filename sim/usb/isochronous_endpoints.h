// What a simulated function does with the packets of its isochronous
// endpoints: an OUT endpoint's sink records every packet and checks that
// the stream runs without gaps; an IN endpoint's source delivers what the
// device's own sample clock produced; a feedback endpoint reports that
// clock's rate.
#pragma once

#include "sim/usb/function_description.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace usbsim {

// An OUT data slot as the device's clock has it: how many microframes apart
// its packets are and the frames per second it plays.
struct SinkShape {
    std::uint64_t period = 8;
    std::uint32_t rate = 0;
};

struct SinkPacket {
    std::uint64_t microframe; // when it went over the bus, counted from the bus's start
    std::uint32_t bytes;
    std::uint32_t frame() const { return static_cast<std::uint32_t>(microframe / 8); }
};

// The device's end of an OUT data stream. Besides the packets it counts the
// frames its clock had no data for, each slot reckoned at the device's
// rate: those of the slots of a run that passed without a packet or with an
// empty one (the run's first included), up to the moment the stream stopped,
// and those of the time between a stop and the next run's first packet (a
// driver that restarts its stream).
class OutSink {
public:
    // A packet of the slot beginning at `microframe`; while the stream runs,
    // packets are `shape.period` microframes apart and a slot that passed
    // with no packet is a gap.
    void receive(std::uint64_t microframe, const SinkShape& shape,
                 std::span<const std::uint8_t> bytes);
    // The stream stopped at `microframe` (where its interface changed
    // setting, or where its last transfer had come back with none after it,
    // or where the device went): the slots of the run that had ended by then
    // without a packet are gaps; the next packet starts a new run. A slot
    // still running at the stop is the time between runs.
    void stop(std::uint64_t microframe);
    // Whether the packets and their bytes are kept (they are by default);
    // the counts go on either way.
    void keep(bool kept) { m_keep = kept; }

    const std::vector<SinkPacket>& packets() const { return m_packets; }
    std::uint64_t packetCount() const { return m_packetCount; }
    // Every packet's bytes, in order, gathered into one buffer for the reader.
    Bytes stream() const;
    std::size_t streamBytes() const { return m_streamBytes; }
    std::uint64_t gaps() const { return m_gaps; }
    // Frames of the slots of a run that passed with no data (gaps, empty
    // packets), up to the stream's stop.
    std::uint64_t framesMissed() const { return m_framesMissed; }
    // Frames of the time from one run's stop to the next run's first packet.
    std::uint64_t framesBetweenRuns() const { return m_framesBetweenRuns; }

private:
    // The bytes are kept in chunks of a fixed capacity, each reserved once,
    // so that a long recording is never moved as it grows.
    static constexpr std::size_t chunkBytes = std::size_t{1} << 16;

    // Frames the device's clock plays in `slots` slots of the shape.
    std::uint64_t slotFrames(const SinkShape& shape, std::uint64_t slots);
    // The slots of `period` after the last one counted that had ended by
    // `microframe` (a packet's slot begins there, or the stream stopped).
    std::uint64_t slotsEndedBefore(std::uint64_t microframe, std::uint64_t period) const;

    std::vector<SinkPacket> m_packets;
    std::vector<Bytes> m_chunks;
    std::size_t m_streamBytes = 0;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_gaps = 0;
    std::uint64_t m_framesMissed = 0;
    std::uint64_t m_framesBetweenRuns = 0;
    std::uint64_t m_accumulator = 0; // the clock's frame fraction, in 1/8000 s units
    std::uint64_t m_last = 0;        // the last slot counted, received or missed
    SinkShape m_shape;               // of the run's last packet
    bool m_running = false;
    bool m_ranBefore = false;
    bool m_keep = true;
};

// The shape of an IN data stream: the device's rate, how many microframes
// apart its packets are, and how a frame and a packet are laid out.
struct SourceShape {
    std::uint32_t rate = 0; // frames per second of the device's own clock
    std::uint64_t period = 8;
    std::uint8_t channels = 0;
    std::uint8_t subslotSize = 0;
    std::uint8_t validBits = 0; // at the top of the subslot, the pad bits below zero; 0: all
    std::uint32_t maxPacket = 0;
    // Every n-th packet goes out empty (0: none). The frames it would have
    // carried wait in the device's FIFO, which then holds up to one packet's
    // frames between slots, and follow in the next packets as room allows.
    std::uint32_t emptyEvery = 0;
};

struct SourcePacket {
    std::uint32_t bytes = 0;
    bool cut = false; // the room held fewer frames than the device had
};

// The device's sample clock runs from its stream's first slot on, through
// slots that pass without a packet and the time between a stop and the next
// run, and each slot's packet carries the whole frames its fractional
// accumulator gave (44.1 kHz at one packet a frame: nine packets of 44
// frames, then one of 45). Every sample of a frame holds the frame's number
// on that clock, little-endian in its subslot, so a reader sees whether
// frames went missing, however the stream stopped and started again. Frames
// that do not fit the packet (or that came in a slot with no packet) are
// lost, as a device's FIFO loses them, unless the device sends empty
// packets: then its FIFO keeps what the packets could not carry, up to one
// packet's frames, and loses the oldest beyond. A stop empties the FIFO.
class InSource {
public:
    // The packet of the slot beginning at `microframe`.
    SourcePacket fill(const SourceShape& shape, std::span<std::uint8_t> room,
                      std::uint64_t microframe);
    // The stream stopped: the frames waiting go, and the frames the clock
    // produces until the next run's first slot go out in no packet.
    void stop();
    // Frames produced while the stream ran that no packet had room for.
    std::uint64_t framesLost() const { return m_lost; }
    // Frames that went out in packets, every run together.
    std::uint64_t framesSent() const { return m_counter - m_held - m_lost - m_stopped; }
    // Frames the clock produced since the stream first started: the count
    // the next frame will hold, unwrapped.
    std::uint64_t framesProduced() const { return m_counter; }

private:
    // Frames the clock produces in `microframes`, counted on.
    std::uint64_t produce(std::uint32_t rate, std::uint64_t microframes);

    std::uint64_t m_accumulator = 0; // in 1/8000 s frame units
    std::uint64_t m_counter = 0;     // frames the clock produced
    std::uint64_t m_held = 0;        // the newest of them, not yet sent
    std::uint64_t m_slots = 0;
    std::uint64_t m_lost = 0;
    std::uint64_t m_stopped = 0; // produced, or waiting, while the stream was stopped
    std::uint64_t m_last = 0;    // the last slot filled
    bool m_running = false;
    bool m_ranBefore = false;
};

// The device's rate as its explicit feedback endpoint reports it, rounded to
// the format's step: frames per frame as 10.14 in 3 bytes at full speed,
// frames per microframe as 16.16 in 4 bytes at high speed.
Bytes feedbackValue(std::uint32_t rate, bool highSpeed);

} // namespace usbsim
