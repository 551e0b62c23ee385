#include "tools/driver-host/host_run_figures.h"

#include "driver/effects/fir8.h"
#include "tools/driver-host/channel_levels.h"
#include "tools/driver-host/signal_delay.h"
#include "tools/driver-host/stream_losses.h"

#include <algorithm>
#include <cmath>

namespace driverhost {
namespace {

// The limiter's output is its input of two blocks before.
constexpr std::int64_t limiterDelay = 2 * std::int64_t{CFir8::BlockFrames};

// The render frames lost: those of the packet slots that passed without a
// packet, or the frames short of the run's seconds when more. The signal
// that reached the device, with the limiter's frames still held at the stop,
// lasts the seconds less up to a transfer and a packet (the stop's cut, see
// the real-time test: a transfer and a bus frame); less than that is lost, whichever way it went.
std::uint64_t RenderFramesLost(const Options& options, std::uint32_t rate,
                               const RunResult& result) {
    if (result.packets == 0 || result.transfers == 0) return 0;
    const std::uint64_t packetFrames = result.frames / result.packets;
    const std::uint64_t inGaps = result.gaps * packetFrames;
    if (options.asio || result.delayFrames < 0) return inGaps;
    const auto played = static_cast<std::int64_t>(result.frames) - result.delayFrames +
                        (result.delayFrames >= limiterDelay ? limiterDelay : 0);
    const auto asked = static_cast<std::int64_t>(std::llround(options.seconds * rate));
    const auto cut = static_cast<std::int64_t>(result.frames / result.transfers + rate / 1000);
    const std::int64_t short_ = asked - cut - played;
    return std::max<std::uint64_t>(inGaps, short_ > 0 ? static_cast<std::uint64_t>(short_) : 0);
}

} // namespace

Received ReadRenderFigures(const Options& options, const Playing& playing,
                           ossim::SimulatedSystem& system,
                           const usbsim::FunctionDescription& description, const Played& played,
                           RunResult& result) {
    // The layout and rate the device's stream ran at, not the request's.
    const DataEndpoint endpoint = *StreamingEndpoint(
        description, false, played.deviceRate != 0 ? played.deviceRate : playing.format.rate,
        played.alternateSetting);
    result.feedbackRate =
        endpoint.feedback == 0 ? 0 : system.bus().isochronous().feedbackRate(endpoint.feedback);
    const usbsim::OutSink sink = system.bus().isochronous().sink(endpoint.address);
    result.packets = sink.packets().size();
    result.gaps = sink.gaps();
    result.transfers = system.bus().isochronous().transfersServed(endpoint.address);
    const std::uint32_t block =
        std::uint32_t{endpoint.format.channels} * endpoint.format.bytesPerSample;
    result.deviceFormat = endpoint.format;
    Received received{endpoint.format, sink.stream(), sink.packets()};
    result.frames = received.bytes.size() / block;
    result.delayFrames = SignalDelay(received.bytes, endpoint.format, playing);
    // Through a wave pin the limiter holds the signal back by its delay;
    // the rest lay in the transfers in flight.
    if (!options.asio && result.delayFrames >= limiterDelay)
        result.inFlightFrames = result.delayFrames - limiterDelay;
    result.fullScaleSamples = FullScaleSamples(received.bytes, endpoint.format.bytesPerSample);
    result.renderFramesLost = RenderFramesLost(options, playing.format.rate, result);
    if (playing.signal == Signal::channels)
        result.channelLevels =
            MeasureChannelBursts(received.bytes, endpoint.format, playing, result.delayFrames);
    if (playing.signal == Signal::sine)
        result.sineLevels = MeasureSineLevels(received.bytes, endpoint.format, result.delayFrames);
    return received;
}

WavFormat ReadCaptureFigures(const Capture& capture, RunResult& result) {
    WavFormat layout = capture.endpoint->format;
    if (capture.format)
        layout = {capture.format->rate, capture.format->channels,
                  static_cast<std::uint16_t>(capture.format->container / 8), capture.format->bits,
                  capture.format->channelMask};
    result.capturedFrames =
        capture.frames.size() / (std::uint32_t{layout.channels} * layout.bytesPerSample);
    result.captureLosses =
        CountCaptureLosses(capture.frames, layout.channels, layout.bytesPerSample);
    return layout;
}

} // namespace driverhost
