// What a reader of the microphone got, held against what the device sent.
// The simulated microphone puts each frame's number in its samples (read
// here as 16 bits, so it wraps at 65536), counted from the start of its
// stream; every time the device's streaming interface is selected again its
// stream starts anew from 0. A reader may pass frames over or get silence
// where the driver had none to give, but each frame it gets must be one the
// device had sent by then, and not long before (no stale round of an old
// buffer), later than the last it got (never one it had).
#pragma once

#include "platform/kernel/time.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace entry_test {

// The device's side: how far its microphone stream had come each time the
// test looked, and where a new stream began.
class MicrophoneTimeline {
public:
    // The number the next frame the device sends will carry (frames that left
    // its source, sent or lost), at the clock's time; a number lower than the
    // last one seen means the stream started anew.
    void observe(std::uint64_t nextCount, kernel::Duration now);
    // A stamp for frames read now: the last observation.
    std::size_t stamp() const { return m_samples.size() - 1; }

    std::size_t streamAt(std::size_t stamp) const { return m_samples[stamp].stream; }
    kernel::Duration timeAt(std::size_t stamp) const { return m_samples[stamp].time; }
    // How far a stream had come by the stamp (0 for one not begun yet).
    std::uint64_t reachedBy(std::size_t stream, std::size_t stamp) const;
    // When the device had sent the frame of that number of the stream
    // (the first observation that found it sent); false when it never did.
    bool sentAt(std::size_t stream, std::uint64_t count, kernel::Duration& when) const;

private:
    struct Sample {
        std::size_t stream; // counted from 0 at the first observation
        std::uint64_t nextCount;
        kernel::Duration time;
    };
    std::vector<Sample> m_samples;
    std::vector<std::size_t> m_streamStarts; // the first sample of each stream
};

// What one reader got, frame by frame.
struct ReaderTally {
    std::uint64_t frames = 0;   // frames read
    std::uint64_t counted = 0;  // the microphone's frames, each new and in order
    std::uint64_t silent = 0;   // silence
    std::uint64_t missed = 0;   // frames of a stream the reader passed over
    std::uint64_t repeated = 0; // frames not new: had before, stale, or never sent
    std::uint64_t streams = 0;  // device streams the counted frames came from
    kernel::Duration oldest{0}; // the longest a counted frame took from device to reader
    std::string firstRepeat;    // where the first frame that was not new came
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
    // Whether the frame read at the stamp may be the stream's frame of that
    // number: sent by then, and not longer ago than maxAge.
    bool fresh(std::size_t stream, std::uint64_t count, std::size_t stamp,
               kernel::Duration& age) const;

    const MicrophoneTimeline& m_timeline;
    const kernel::Duration m_maxAge;
    std::vector<std::uint16_t> m_values;
    std::vector<std::size_t> m_stamps;
};

std::string Describe(const ReaderTally& tally);

} // namespace entry_test
