// The signal the host plays: frames of little-endian integer samples, the
// same value in every channel (but for the channel bursts), the valid bits
// at the top of their container.
#pragma once

#include "tools/driver-host/host_formats.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/rounded_sine.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
#include <string>

namespace driverhost {

// What a run plays, decided once from the format the pin (or the ASIO
// interface) took: the source, the delay finder, the channel levels and the
// report all read this one value.
struct Playing {
    PinFormat format;
    // The most channels the device's OUT stream carries: a client of more is
    // folded into them.
    std::uint16_t deviceChannels = 2;
    Signal signal = Signal::sine;
    double seconds = 2.0;

    // The peak of the signal in each channel, as a fraction of full scale:
    // -6 dBFS, less the share of the channels folded into each of the
    // device's, so that the fold, every channel at most once in an ear,
    // stays at -6 dBFS at most. The bursts play in one channel at a time.
    double amplitude() const;
};

// The frames a stream goes on past the run's seconds: a stream that stops
// plays the transfers it has in flight to their end. Through a wave pin the
// render pin's three of 5 ms, then the capture pin's, closed after it, on
// top; through ASIO both stop at once, with the transfers the longest
// buffer its settings take keeps in flight (four of 5 ms). Each transfer
// counts whole, at most a frame more a millisecond than the rate.
std::uint64_t RenderFramesPastTheEnd(bool asio, std::uint32_t rate);
std::uint64_t CaptureFramesPastTheEnd(bool asio, std::uint32_t rate);

// The layout of what the device receives for what the run plays: the
// client's samples in the channels its OUT stream carries (a fold to fewer
// keeps the first samples of each frame).
WavFormat DeviceWavFormat(const Playing& playing);

// Why the run's seconds cannot play what it plays, or nothing: what the
// device receives (the seconds and the frames past them) is more than a
// WAV file of its stream holds with a RIFF size of `mostRiffBytes`, or, with
// the channel bursts, the seconds are shorter than a slot for every
// channel. The seconds are named as typed.
std::string RefusedLength(const Playing& playing, const Options& options,
                          std::uint64_t mostRiffBytes);
// The same for the microphone's file, in the capture layout.
std::string RefusedCaptureLength(const WavFormat& capture, const Options& options,
                                 std::uint64_t mostRiffBytes);

class SignalSource {
public:
    // A sine of 1 kHz at the playing's amplitude; a ramp counting up by one
    // each frame (wrapping at full scale); or a sine at that amplitude whose
    // frequency rises
    // exponentially from 20 Hz to 20 kHz (or to 0.45 of a lower rate's
    // worth) over the run's seconds, then stays there; or, channel by
    // channel in turn, a burst of white noise peaking at -6 dBFS in that
    // channel alone, then silence, a slot each, the first again after the
    // last.
    explicit SignalSource(const Playing& playing);

    void fill(std::uint8_t* frames, std::uint32_t count);

    static constexpr double sineHertz = 1000.0;
    static constexpr double amplitude = 0.5; // -6 dBFS: the bursts', and the sine's when not folded
    static constexpr double sweepStartHertz = 20.0;
    static constexpr double sweepEndHertz = 20000.0;
    static constexpr double burstSeconds = 0.1;
    static constexpr double slotSeconds = 0.2;

    // The channel bursts: the noise's value at a frame of the run, in
    // [-1, 1), the same every run; and the channel bursting at a frame, or
    // -1 in the silence between bursts.
    static double Noise(std::uint64_t frame);
    static int BurstChannel(std::uint64_t frame, std::uint32_t rate, std::uint16_t channels);

private:
    std::int64_t next();
    double frequency() const; // of the frame to come

    const Playing m_playing;
    const std::int64_t m_fullScale;
    const double m_sweepEnd;
    const RoundedSine m_sine;
    std::uint64_t m_frame = 0;
    double m_phase = 0; // in turns, in [0, 1)
};

} // namespace driverhost
