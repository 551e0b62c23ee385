// What a run lost on the way, counted as the frames pass: the microphone's
// frames each hold their number in the stream (in the valid bits of the
// sample, the pad bits below them zero), so a frame missing, repeated or
// handed on as silence shows where the count does not go on by one; the
// device's samples at full scale are those clipped before they reached it.
#pragma once

#include <cstdint>
#include <span>

namespace driverhost {

struct CaptureLosses {
    std::uint64_t lost = 0;            // counts the stream skipped past the furthest it reached
    std::uint64_t repeated = 0;        // frames of a count it had passed already (stale, restarted)
    std::uint64_t discontinuities = 0; // where a frame does not follow the one before
    bool any() const { return discontinuities != 0; }
};

// The sample layout the counts read: little-endian samples of `bytes`, the
// valid bits at the top (0: all of them).
struct SampleLayout {
    std::uint16_t channels = 1;
    std::uint16_t bytes = 2;
    std::uint16_t validBits = 0;
};

// The first channel's count, fed a piece of the stream at a time (whole
// frames). A run of zeros where the count does not reach zero is silence in
// its place: the frames it stood for are lost when the count after it has
// moved on past them, and lost at the end of the stream (`losses`).
class CaptureLossCounter {
public:
    explicit CaptureLossCounter(SampleLayout layout);
    void add(std::span<const std::uint8_t> frames);
    // The losses so far, silence at the end counted as lost.
    CaptureLosses losses() const;

private:
    SampleLayout m_layout;
    std::uint64_t m_range = 0;    // of the count; 0 when the layout holds none
    std::uint64_t m_previous = 0; // the last frame's value, as it came
    std::int64_t m_unwrapped = 0; // the last frame's count
    std::int64_t m_furthest = 0;  // the furthest count reached
    std::uint64_t m_zeros = 0;    // silence since the last counted frame
    bool m_broken = false;        // the last frame did not follow the one before
    bool m_started = false;
    CaptureLosses m_losses;
};

// The whole stream at once.
CaptureLosses CountCaptureLosses(std::span<const std::uint8_t> frames, SampleLayout layout);

// Samples (little-endian, signed, the valid bits at the top of each) at the
// top or the bottom of full scale of the valid bits; the pad bits below do
// not count.
std::uint64_t FullScaleSamples(std::span<const std::uint8_t> samples, std::uint16_t bytes,
                               std::uint16_t validBits);

} // namespace driverhost
