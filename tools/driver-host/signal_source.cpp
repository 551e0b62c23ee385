/*
 * Builds the host's test signal and checks the run's length against it. SignalSource::fill asks
 * next for one integer per frame (sine, sweep, ramp or noise), shifts it to the top of the
 * container and writes it little-endian, either to every channel or only to the bursting one. A
 * source keeps its frame count and phase between fill calls, so one call carries on the signal of
 * the last. The past-the-end functions size what transfers in flight add after the run's seconds.
 * RefusedLength and RefusedCaptureLength weigh that total against what a WAV file holds.
 */
#include "tools/driver-host/signal_source.h"

#include "driver/adapter/asio_records.h"
#include "driver/adapter/asio_settings.h"
#include "driver/miniport/wave_stream.h"
#include "driver/usermode/asio_interface.h"

#include <algorithm>
#include <cmath>

namespace driverhost {

double Playing::amplitude() const {
    // Bursts, and any format that fits the device's channels, play at the full amplitude.
    // Otherwise the peak is scaled down: for example, 6 channels folded into 2 give 0.5 * 2 / 6,
    // about 0.167.
    if (signal == Signal::channels || format.channels <= deviceChannels || format.channels == 0)
        return SignalSource::amplitude;
    return SignalSource::amplitude * deviceChannels / format.channels;
}

namespace {

// Whole transfers of `milliseconds` each at the rate, at most a frame more
// a millisecond than the rate gives (a device's feedback may ask for it).
std::uint64_t TransferFrames(std::uint32_t transfers, std::uint32_t milliseconds,
                             std::uint32_t rate) {
    // Rounds a millisecond's frames up and adds one frame a millisecond: at 44100 Hz and 5 ms,
    // (220500 + 999) / 1000 = 221, plus 5 gives 226 frames.
    const std::uint64_t frames = (std::uint64_t{rate} * milliseconds + 999) / 1000 + milliseconds;
    return transfers * frames;
}

// What ASIO keeps in flight with the longest buffer the settings take.
AsioTransferShape LongestAsioShape() {
    const std::uint32_t milliseconds = AsioLatencies[AsioMaxLatencyIndex];
    return AsioTransferShapeFor(milliseconds, 1000, AsioKindPcm);
}

// "--seconds S is longer than a WAV file of ... can hold with ...", or nothing.
std::string TooLong(const Options& options, const std::string& file, const WavFormat& format,
                    std::uint64_t past, const std::string& pastWhat, std::uint64_t mostRiffBytes) {
    const std::uint64_t most = WavMostFrames(format, mostRiffBytes);
    // (Within a millionth of a frame: the seconds a person gives are decimal.)
    const double frames = std::ceil(options.seconds * format.rate - 1e-6);
    // The frames past the end are checked first, so most - past cannot wrap below zero.
    if (past <= most && frames <= static_cast<double>(most - past)) return {};
    // With no room left at all, the longest length reported is 0 s.
    const double longest = past >= most ? 0 : static_cast<double>(most - past) / format.rate;
    return "--seconds " + SecondsAsTyped(options) + " is longer than " + file + " of " +
           std::to_string(format.rate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels") + " of " +
           std::to_string(format.containerBits()) + " bits can hold with the " +
           std::to_string(past) + " frames " + pastWhat + " past the end (" +
           FormatSeconds(std::floor(longest * 1000) / 1000, 3) + " s)";
}

} // namespace

std::uint64_t RenderFramesPastTheEnd(bool asio, std::uint32_t rate) {
    // ASIO takes the shape of its longest latency setting, so the bound holds whichever buffer a
    // run uses.
    if (!asio) return TransferFrames(WaveClientTransfers, WaveClientMsPerTransfer, rate);
    const AsioTransferShape shape = LongestAsioShape();
    return TransferFrames(shape.inFlight, shape.msPerTransfer, rate);
}

std::uint64_t CaptureFramesPastTheEnd(bool asio, std::uint32_t rate) {
    if (asio) return RenderFramesPastTheEnd(true, rate);
    // The capture pin is closed after the render pin and adds its own transfers on top, hence
    // twice.
    return 2 * TransferFrames(WaveClientTransfers, WaveClientMsPerTransfer, rate);
}

WavFormat DeviceWavFormat(const Playing& playing) {
    PinFormat device = playing.format;
    // This only ever lowers the count: a client with fewer channels than the device keeps its own
    // count.
    device.channels = std::min(device.channels, playing.deviceChannels);
    return PinWavFormat(device);
}

std::string RefusedLength(const Playing& playing, const Options& options,
                          std::uint64_t mostRiffBytes) {
    const PinFormat& format = playing.format;
    const WavFormat device = DeviceWavFormat(playing);
    const std::string longer =
        TooLong(options, "a WAV file", device, RenderFramesPastTheEnd(options.asio, device.rate),
                "the device receives", mostRiffBytes);
    if (!longer.empty()) return longer;
    // (Tenths of a second exactly: 8 x 0.2 is a shade more than 1.6 in binary.)
    if (playing.signal == Signal::channels &&
        std::llround(playing.seconds * 1000) <
            std::llround(format.channels * SignalSource::slotSeconds * 1000))
        return "--signal channels plays each of the " + std::to_string(format.channels) +
               " channels' bursts in a slot of its own: --seconds " +
               FormatSeconds(format.channels * SignalSource::slotSeconds) + " at least";
    return {};
}

std::string RefusedCaptureLength(const WavFormat& capture, const Options& options,
                                 std::uint64_t mostRiffBytes) {
    return TooLong(options, "the microphone's WAV file", capture,
                   CaptureFramesPastTheEnd(options.asio, capture.rate), "the capture pin hands on",
                   mostRiffBytes);
}

// m_fullScale is the largest positive value the valid bits hold, 32767 for 16 bits. The sweep ends
// at 20 kHz or at 0.45 of the rate, whichever is lower: 19845 Hz at 44100 Hz.
SignalSource::SignalSource(const Playing& playing)
    : m_playing(playing), m_fullScale((std::int64_t{1} << (playing.format.bits - 1)) - 1),
      m_sweepEnd(std::min(sweepEndHertz, 0.45 * playing.format.rate)) {}

void SignalSource::fill(std::uint8_t* frames, std::uint32_t count) {
    // The valid bits sit at the top of a wider container.
    const PinFormat& format = m_playing.format;
    const std::uint32_t bytes = format.container / 8u;
    // For example, 24 valid bits in a 32-bit container shift by 8.
    const std::uint32_t shift = format.container - format.bits;
    for (std::uint32_t i = 0; i < count; ++i) {
        // -2 marks a signal that plays in every channel. BurstChannel's -1, the silence between
        // bursts, matches no channel, so every channel gets 0.
        const int bursting = m_playing.signal == Signal::channels
                                 ? BurstChannel(m_frame, format.rate, format.channels)
                                 : -2;
        // A negative value keeps its two's-complement bits through the cast to unsigned, so the
        // bytes written are the signed sample.
        const auto value = static_cast<std::uint64_t>(next()) << shift;
        for (int channel = 0; channel < format.channels; ++channel) {
            const std::uint64_t sample = bursting == -2 || bursting == channel ? value : 0;
            // The lowest byte comes first, which makes the sample little-endian.
            for (std::uint32_t b = 0; b < bytes; ++b)
                *frames++ = static_cast<std::uint8_t>(sample >> (8 * b));
        }
    }
}

double SignalSource::frequency() const {
    if (m_playing.signal != Signal::sweep) return sineHertz;
    // at is the share of the run's frames already played; past 1 it is clamped, so the sweep stays
    // at its end.
    const double at = static_cast<double>(m_frame) / (m_playing.seconds * m_playing.format.rate);
    // Halfway through a sweep to 20 kHz this gives 20 * 1000^0.5, about 632 Hz.
    return sweepStartHertz * std::pow(m_sweepEnd / sweepStartHertz, std::min(at, 1.0));
}

double SignalSource::Noise(std::uint64_t frame) {
    // The frame's number, mixed until every bit depends on every other.
    std::uint64_t z = frame + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits divided by 2^52 fall in [0, 2); subtracting 1 gives [-1, 1).
    return static_cast<double>(z >> 11) / static_cast<double>(std::uint64_t{1} << 52) - 1.0;
}

int SignalSource::BurstChannel(std::uint64_t frame, std::uint32_t rate, std::uint16_t channels) {
    // At 48000 Hz a slot is 9600 frames and a burst 4800: frames 0 to 4799 burst in channel 0,
    // frames 9600 to 14399 in channel 1, and so on round the channels.
    const auto slot = static_cast<std::uint64_t>(std::llround(slotSeconds * rate));
    const auto burst = static_cast<std::uint64_t>(std::llround(burstSeconds * rate));
    if (slot == 0 || channels == 0 || frame % slot >= burst) return -1;
    return static_cast<int>(frame / slot % channels);
}

std::int64_t SignalSource::next() {
    if (m_playing.signal == Signal::channels)
        return std::llround(amplitude * static_cast<double>(m_fullScale) * Noise(m_frame++));
    if (m_playing.signal == Signal::ramp)
        return static_cast<std::int64_t>(m_frame++ % static_cast<std::uint64_t>(m_fullScale + 1));
    // The phase is carried from frame to frame, so the sweep's frequency
    // changes without a jump in the wave.
    const std::int64_t value =
        m_sine(m_phase, m_playing.amplitude() * static_cast<double>(m_fullScale));
    m_phase += frequency() / m_playing.format.rate;
    // Subtracting the floor keeps the phase in [0, 1) even when a single step passes a whole turn.
    if (m_phase >= 1) m_phase -= std::floor(m_phase); // below 1 its floor is 0
    ++m_frame;
    return value;
}

} // namespace driverhost
