#include "tools/driver-host/host_wave_road.h"

#include "platform/ks/wave_format.h"
#include "tools/driver-host/signal_source.h"

#include <algorithm>
#include <span>

namespace driverhost {
namespace {

// How far the render pump writes ahead of the pin's position. The capture
// pump hands on every frame the position has passed; a reader so late that
// the position came round to frames it had not read takes none within the
// margin behind them, where the driver may already be writing the next
// turn's frames ahead of the position it reports (its transfer in flight).
constexpr std::uint32_t marginFrames = 1200;
constexpr std::uint32_t captureMarginMilliseconds = 20;

// The candidate nearest the rate and bits that the pin takes: the pin is
// opened with each in turn, nearest first, until one is taken. Asking it of
// every candidate first would close a pin each time, and closing a capture
// pin while the render pin stands at another rate than the microphone's
// first costs bus frames (about 25 ms each on the real clock at 96 and
// 192 kHz): two dozen of them held the run's start back by a second.
// An open that fails otherwise than by refusing its format ends the search
// with its status.
kernel::NTSTATUS NearestTakenFormat(const portcls::FilterHandle& filter,
                                    std::vector<PinFormat> candidates, std::uint32_t rate,
                                    std::uint16_t bits, std::optional<PinFormat>& found) {
    found.reset();
    std::vector<PinFormat> taken;
    while (!candidates.empty()) {
        const PinFormat* nearest = NearestFormat(candidates, rate, bits);
        const kernel::NTSTATUS status = PinFormats(filter, std::span(nearest, 1), taken);
        if (!kernel::succeeded(status)) return status;
        if (!taken.empty()) {
            found = *nearest;
            return status;
        }
        candidates.erase(candidates.begin() + (nearest - candidates.data()));
    }
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS OpenCapture(const Options& options, const PinFormat& render, World& world,
                             const usbsim::FunctionDescription& description, Capture& capture,
                             std::string& what) {
    ossim::SimulatedSystem& system = world.system;
    kernel::NTSTATUS status = OpenWaveFilter(system, false, capture.filter, what);
    if (!kernel::succeeded(status)) return status;
    std::optional<PinFormat> taken;
    what = "asking the capture pin for the formats it takes";
    status = NearestTakenFormat(capture.filter, CandidateFormats(description, true), render.rate,
                                render.bits, taken);
    if (!kernel::succeeded(status)) return status;
    what = "the capture pin takes none of the formats the microphone offers";
    if (!taken) return kernel::STATUS_NOT_SUPPORTED;
    const PinFormat& nearest = *taken;
    capture.format = nearest;
    capture.endpoint = StreamingEndpoint(description, true, nearest.rate);
    const ks::DataFormatWaveFormatExtensible format = PinDataFormat(nearest);
    const WavFormat layout = PinWavFormat(nearest);
    std::string reason;
    if (!world.capture.begin(layout, reason)) {
        what = "writing " + options.captureOut + " (" + reason + ")";
        return kernel::STATUS_UNSUCCESSFUL;
    }
    const std::uint32_t frameBytes = layout.frameBytes();
    what = "creating the capture pin for " + FormatName(nearest);
    CaptureRecording& recording = world.capture;
    // Each piece goes with the count the microphone's clock had reached.
    usbsim::IsochronousSchedule& bus = system.bus().isochronous();
    const std::uint8_t address = capture.endpoint ? capture.endpoint->address : 0;
    return capture.stream.open(
        capture.filter, 0, &format.DataFormat, nearest.rate / 1000 * captureMarginMilliseconds,
        {{},
         [&recording, &bus, address, frameBytes](const std::uint8_t* frames, std::uint32_t count) {
             recording.captured({frames, std::size_t{count} * frameBytes},
                                bus.framesProduced(address));
         }});
}

// A pin's step out of RUN or its close, as it ended: what failed is named,
// with a step that outlasted its second said as such.
kernel::NTSTATUS Stopped(kernel::NTSTATUS status, const std::string& what, Played& played) {
    played.failure =
        status == kernel::STATUS_DEVICE_BUSY ? what + " (it did not end within a second)" : what;
    return status;
}

} // namespace

// Through the first render wave pin, with the first capture pin beside it
// when its frames are wanted.
kernel::NTSTATUS PlayWave(const Options& options, World& world,
                          const usbsim::FunctionDescription& description,
                          portcls::FilterHandle& filter, const Playing& playing, RunResult& result,
                          Played& played) {
    const PinFormat& pinFormat = playing.format;
    SignalSource source(playing);
    const ks::DataFormatWaveFormatExtensible format = PinDataFormat(pinFormat);
    Capture& capture = played.capture;
    const StreamCloser captureCloser(world, capture.stream);
    ossim::WaveStream stream;
    const StreamCloser closer(world, stream);
    kernel::NTSTATUS status = stream.open(
        filter, 0, &format.DataFormat, marginFrames,
        {[&source](std::uint8_t* frames, std::uint32_t count) { source.fill(frames, count); }, {}});
    played.failure = "creating the render pin for " + FormatName(pinFormat);
    if (!kernel::succeeded(status)) return status;
    if (!options.captureOut.empty()) {
        status = OpenCapture(options, pinFormat, world, description, capture, played.failure);
        if (!kernel::succeeded(status)) return status;
        result.captureFormat = capture.format;
        status = world.run(capture.stream);
        played.failure = "starting the capture pin";
        if (!kernel::succeeded(status)) return status;
    }
    status = world.run(stream);
    played.failure = "starting the render pin";
    if (!kernel::succeeded(status)) return status;
    world.renderStream = &stream;
    world.captureStream = capture.stream.isOpen() ? &capture.stream : nullptr;
    PlayFor(
        options, world, [&world](kernel::Duration d) { world.advance(d); },
        StreamingInterface(description, false), result, played);
    // The pumps stop once their pins leave RUN, counting what passed up to
    // then; they go with the pins, so their counts are read between.
    world.renderStream = world.captureStream = nullptr;
    status = Stopped(world.pause(stream), "stopping the render pin", played);
    if (kernel::succeeded(status) && capture.stream.isOpen())
        status = Stopped(world.pause(capture.stream), "stopping the capture pin", played);
    if (!kernel::succeeded(status)) return status;
    result.notifications = stream.counters().notifications;
    played.renderPump = stream.counters();
    result.captureOverrunFrames = capture.stream.counters().overrunFrames;
    status = Stopped(world.close(stream), "closing the render pin", played);
    if (kernel::succeeded(status) && capture.stream.isOpen())
        status = Stopped(world.close(capture.stream), "closing the capture pin", played);
    if (!kernel::succeeded(status)) return status;
    capture.filter.close();
    return kernel::STATUS_SUCCESS;
}

// The render format the run asks for, or the refusal naming what would play:
// the samples the device has when it has none of the bits and container
// asked, then every format its pin takes.
kernel::NTSTATUS ChooseRenderFormat(const Options& options, const std::vector<PinFormat>& offered,
                                    const DeviceModel& model, PinFormat& chosen,
                                    std::string& what) {
    const std::uint16_t channels =
        options.channels != 0
            ? options.channels
            : DefaultChannels(offered, options.rate, options.bits, options.container);
    const PinFormat* match =
        MatchFormat(offered, options.rate, channels, options.bits, options.container);
    if (match != nullptr) {
        chosen = *match;
        return kernel::STATUS_SUCCESS;
    }
    const std::uint16_t container = options.container != 0 ? options.container : options.bits;
    const PinFormat asked{options.rate, channels, options.bits, container, 0};
    what = "the " + std::string(model.name) + " device does not play " + FormatName(asked);
    const bool hasSamples =
        std::any_of(offered.begin(), offered.end(), [&options](const PinFormat& format) {
            return format.bits == options.bits &&
                   (options.container == 0 || format.container == options.container);
        });
    if (!hasSamples && !offered.empty())
        what += "; its samples are " + DescribeSamplePairs(offered) + " only";
    what += offered.empty() ? std::string(": its render pin takes no format")
                            : "; its render pin plays:\n" + DescribeFormats(offered, "  ");
    if (!what.empty() && what.back() == '\n') what.pop_back();
    return kernel::STATUS_NOT_SUPPORTED;
}

} // namespace driverhost
