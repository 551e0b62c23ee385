// What a reader of the microphone got, held against what the device sent.
// The simulated microphone puts each frame's number in its samples (read
// here as 16 bits, so it wraps at 65536), counted on its sample clock from
// its first slot on: the clock runs on while the stream is stopped, and the
// frames it produces then are never sent. A reader may get silence in place
// of frames the driver had none of (it keeps time), but each frame it gets
// must be one the device had sent by then, and not long before (no stale
// round of an old buffer), later than the last it got (never one it had).
#pragma once

#include "platform/kernel/time.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace entry_test {

// The device's side: how far its microphone's clock had come each time the
// test looked, and how many of its frames had gone out in no packet.
class MicrophoneTimeline {
public:
    // `produced`: the number the next frame will carry (frames that left
    // the clock, sent or not); `notSent`: those of them produced while the
    // stream was stopped (or waiting in the device), at the clock's time.
    // Looked at every frame, so that the frames produced between two looks
    // that were not sent are the first of them (a stopped stream's).
    void observe(std::uint64_t produced, std::uint64_t notSent, kernel::Duration now);
    // A stamp for frames read now: the last observation.
    std::size_t stamp() const { return m_samples.size() - 1; }

    kernel::Duration timeAt(std::size_t stamp) const { return m_samples[stamp].time; }
    // How far the clock had come by the stamp.
    std::uint64_t reachedBy(std::size_t stamp) const { return m_samples[stamp].produced; }
    // When the device had produced the frame of that number (the first
    // observation that found it); false when it never did.
    bool sentAt(std::uint64_t count, kernel::Duration& when) const;
    // The frames numbered from `from` up to `to` that the device never sent.
    std::uint64_t notSentWithin(std::uint64_t from, std::uint64_t to) const;

private:
    struct Sample {
        std::uint64_t produced;
        std::uint64_t notSent;
        kernel::Duration time;
    };
    std::vector<Sample> m_samples;
};

// What one reader got, frame by frame.
struct ReaderTally {
    std::uint64_t frames = 0;     // frames read
    std::uint64_t counted = 0;    // the microphone's frames, each new and in order
    std::uint64_t silent = 0;     // silence
    std::uint64_t passedOver = 0; // frames the device sent that the reader did not get
    std::uint64_t missed = 0;     // of them, those with no silence read in their place
    std::uint64_t repeated = 0;   // frames not new: had before, stale, or never sent
    kernel::Duration oldest{0};   // the longest a counted frame took from device to reader
    std::string firstRepeat;      // where the first frame that was not new came
};

class MicrophoneReader {
public:
    // A frame older than maxAge when read is a stale one.
    MicrophoneReader(const MicrophoneTimeline& timeline, kernel::Duration maxAge)
        : m_timeline(timeline), m_maxAge(maxAge) {}

    // Frames whose first two bytes hold the number, read with the
    // timeline's stamp at the time.
    void read(const std::uint8_t* frames, std::uint32_t count, std::uint32_t frameBytes);
    // Judges every frame read and counts those from `from` up to `to` (a
    // part of the run); the timeline must be complete.
    ReaderTally tally(std::size_t from = 0,
                      std::size_t to = std::numeric_limits<std::size_t>::max()) const;
    std::size_t framesRead() const { return m_values.size(); }

private:
    // Whether the frame read at the stamp may be the one of that number:
    // produced by then, and not longer ago than maxAge.
    bool fresh(std::uint64_t count, std::size_t stamp, kernel::Duration& age) const;

    const MicrophoneTimeline& m_timeline;
    const kernel::Duration m_maxAge;
    std::vector<std::uint16_t> m_values;
    std::vector<std::size_t> m_stamps;
};

std::string Describe(const ReaderTally& tally);

} // namespace entry_test
