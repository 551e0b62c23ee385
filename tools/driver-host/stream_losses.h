// What a run lost on the way, counted as the frames pass: the microphone's
// frames each hold their number in the stream (in the valid bits of the
// sample, the pad bits below them zero), so a frame missing, repeated or
// handed on as silence shows where the count does not go on by one; the
// device's samples at full scale are those clipped before they reached it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace driverhost {

struct CaptureLosses {
    std::uint64_t lost = 0;            // counts the stream skipped past the furthest it reached
    std::uint64_t repeated = 0;        // frames of a count it had passed already (stale, restarted)
    std::uint64_t discontinuities = 0; // where a frame does not follow the one before
    bool any() const { return discontinuities != 0; }
};

// The sample layout the counts read: little-endian samples of `bytes`, the
// valid bits at the top (0: all of them), the count in the lowest
// `countBits` of them (0: all; the ramp, which wraps at the positive full
// scale, has one bit fewer than its samples).
struct SampleLayout {
    std::uint16_t channels = 1;
    std::uint16_t bytes = 2;
    std::uint16_t validBits = 0;
    std::uint16_t countBits = 0;
};

// The first channel's count, fed a piece of the stream at a time (whole
// frames). The count runs on the device's clock, so a frame's count is read
// as the one the device last gave with its value (below `produced`, the
// frames the device's clock had produced when the piece was handed on: a
// gap of any length reads as the frames it is), or, when that is not known,
// the nearest to where the count was due. A run of zeros before a count
// that moved on is silence in place of the frames the count passed (a
// single zero where the count itself reads zero and goes on after it is the
// count); frames the count skipped past the furthest it reached are lost,
// silence at the end of the stream too (`losses`), and frames of a count it
// had passed already (stale) are repeated.
class CaptureLossCounter {
public:
    explicit CaptureLossCounter(SampleLayout layout);
    void add(std::span<const std::uint8_t> frames,
             std::optional<std::uint64_t> produced = std::nullopt);
    // The losses so far, silence at the end counted as lost.
    CaptureLosses losses() const;

private:
    // The count a frame of `value` holds, unwrapped.
    std::int64_t unwrap(std::uint64_t value, std::optional<std::uint64_t> produced) const;
    // A zero that is the count's own: the frame after the last count.
    bool zeroIsCount() const;
    void counted(std::int64_t count, bool follows);

    SampleLayout m_layout;
    std::uint64_t m_range = 0;    // of the count; 0 when the layout holds none
    std::int64_t m_unwrapped = 0; // the last frame's count
    std::int64_t m_furthest = 0;  // the furthest count reached
    std::uint64_t m_zeros = 0;    // silence since the last counted frame
    bool m_broken = false;        // the last frame did not follow the one before
    bool m_started = false;       // a count came (zeros before it are no frames of it)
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
