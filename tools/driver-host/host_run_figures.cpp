#include "tools/driver-host/host_run_figures.h"

#include "driver/effects/fir8.h"

#include <algorithm>

namespace driverhost {
namespace {

// The limiter's output is its input of two blocks before.
constexpr std::int64_t limiterDelay = 2 * std::int64_t{CFir8::BlockFrames};

} // namespace

StaleFrames StaleFramesReceived(const ossim::PumpCounters& pump, std::int64_t delayFrames) {
    StaleFrames stale{pump.underruns, pump.underrunFrames};
    if (delayFrames <= 0 || pump.underruns == 0) return stale;
    // The frames of the delay before where the pin stopped were in flight
    // or in the engine's processing then, and never reached the device.
    const std::uint64_t delay = static_cast<std::uint64_t>(delayFrames);
    const std::uint64_t unsent = pump.positionFrames > delay ? pump.positionFrames - delay : 0;
    const std::uint64_t from = std::max(pump.lastUnderrunFrom, unsent);
    const std::uint64_t to = std::min(pump.lastUnderrunTo, pump.positionFrames);
    if (to <= from) return stale;
    stale.frames -= to - from;
    // An underrun none of whose frames reached the device is none.
    if (from == pump.lastUnderrunFrom) --stale.underruns;
    return stale;
}

void ReadRenderFigures(const Options& options, ossim::SimulatedSystem& system,
                       const usbsim::FunctionDescription& description, const Played& played,
                       const RenderRecording& recording, RunResult& result) {
    // The layout and rate the device's stream ran at, not the request's.
    const DataEndpoint endpoint =
        *StreamingEndpoint(description, false,
                           played.deviceRate != 0 ? played.deviceRate : played.playing->format.rate,
                           played.alternateSetting);
    result.feedbackRate =
        endpoint.feedback == 0 ? 0 : system.bus().isochronous().feedbackRate(endpoint.feedback);
    const usbsim::OutSink sink = system.bus().isochronous().sink(endpoint.address);
    result.packets = sink.packetCount();
    result.gaps = sink.gaps();
    result.renderFramesLost = sink.framesMissed() + sink.framesBetweenRuns();
    result.transfers = system.bus().isochronous().transfersServed(endpoint.address);
    result.packetsLate = system.bus().isochronous().packetsLate(endpoint.address);
    if (played.capture.endpoint)
        result.packetsLate +=
            system.bus().isochronous().packetsLate(played.capture.endpoint->address);
    result.deviceFormat = recording.format().value_or(endpoint.format);
    result.frames = recording.frames();
    result.delayFrames = recording.delayFrames();
    if (!options.asio) {
        const StaleFrames stale = StaleFramesReceived(played.renderPump, result.delayFrames);
        result.underruns = stale.underruns;
        result.staleFrames = stale.frames;
        // What the device received again, where the signal shows it.
        if (const std::optional<std::uint64_t> again = recording.framesReceivedAgain()) {
            result.staleFrames = *again;
            result.staleFramesSeen = true;
        }
    }
    // Through a wave pin the limiter holds the signal back by its delay;
    // the rest lay in the transfers in flight.
    if (!options.asio && result.delayFrames >= limiterDelay)
        result.inFlightFrames = result.delayFrames - limiterDelay;
    result.fullScaleSamples = recording.fullScaleSamples();
    result.channelLevels = recording.channelLevels();
    result.sineLevels = recording.sineLevels();
    if (recording.sineFrom() && result.deviceFormat.rate != 0)
        result.sineLevelsFrom =
            static_cast<double>(*recording.sineFrom()) / result.deviceFormat.rate;
}

void ReadCaptureFigures(const CaptureRecording& recording, RunResult& result) {
    result.capturedFrames = recording.frames();
    result.captureLosses = recording.losses();
}

} // namespace driverhost
