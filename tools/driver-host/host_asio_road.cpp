#include "tools/driver-host/host_asio_road.h"

#include "sim/os/asio_client.h"
#include "sim/os/pcm_format.h"
#include "tools/driver-host/host_asio.h"
#include "tools/driver-host/signal_source.h"

#include <algorithm>

namespace driverhost {
namespace {

// What ASIO takes is asked of the driver before the run; a rate, width or
// channel count it does not take is refused, naming what it takes.
kernel::NTSTATUS ChooseAsio(const Options& options, const DeviceModel& model,
                            const AsioOffer& offer, std::uint32_t& sampleType, std::string& what) {
    const std::optional<std::uint32_t> type =
        MatchSampleType(offer, options.bits, options.container);
    const bool rate =
        std::find(offer.rates.begin(), offer.rates.end(), options.rate) != offer.rates.end();
    // Without channels asked, every output the interface has.
    const std::uint16_t channels =
        options.channels != 0 ? options.channels : static_cast<std::uint16_t>(offer.outputs);
    if (type && rate && channels == offer.outputs) {
        sampleType = *type;
        return kernel::STATUS_SUCCESS;
    }
    const std::uint16_t container = options.container != 0 ? options.container : options.bits;
    const PinFormat asked{options.rate, channels, options.bits, container, 0};
    what = "ASIO on the " + std::string(model.name) + " device does not take " + FormatName(asked) +
           "; it takes:\n" + DescribeAsio(offer, "  ");
    what.pop_back();
    return kernel::STATUS_NOT_SUPPORTED;
}

} // namespace

// Through the ASIO interface's rings, as an ASIO host's driver plays: the
// signal in every output channel in the layout of the sample type the
// driver takes for the run's width, every input channel read.
kernel::NTSTATUS PlayAsio(const Options& options, World& world,
                          const usbsim::FunctionDescription& description, const DeviceModel& model,
                          RunResult& result, Played& played) {
    ossim::AsioClient client(world.system);
    played.failure = "opening the ASIO interface";
    kernel::NTSTATUS status = client.open();
    if (!kernel::succeeded(status)) return status;
    AsioOffer offer;
    status = AskAsio(client, DescriptorRates(description), offer, played.failure);
    if (!kernel::succeeded(status)) return status;
    std::uint32_t sampleType = 0;
    status = ChooseAsio(options, model, offer, sampleType, played.failure);
    played.refused = !kernel::succeeded(status);
    if (!kernel::succeeded(status)) return status;
    const AsioSampleLayout layout = *AsioLayoutOf(sampleType);
    const auto outputs = static_cast<std::uint16_t>(offer.outputs);
    played.playing = Playing{{options.rate, outputs, layout.bits, layout.container,
                              ClientChannelMask(description, false, outputs)},
                             MostOutChannels(description),
                             options.signal,
                             options.seconds};
    result.renderFormat = played.playing->format;
    played.failure = RefusedLength(*played.playing, options, world.render.mostRiffBytes());
    played.refused = !played.failure.empty();
    if (played.refused) return kernel::STATUS_INVALID_PARAMETER;
    // One channel's sample a frame, copied into every channel.
    Playing mono = *played.playing;
    mono.format.channels = 1;
    SignalSource source(mono);
    ossim::AsioClientSettings settings;
    settings.sampleRate = played.playing->format.rate;
    settings.sampleType = sampleType;
    settings.bufferFrames = 0; // the driver's preferred size
    settings.capture = !options.captureOut.empty();
    settings.keepWakeCompletions = false; // only the last is reported
    // The first capture ring goes to the recording, with the count the
    // microphone's clock had reached.
    const ossim::asio::RingHeader* recorded = nullptr;
    const std::optional<DataEndpoint> microphone =
        StreamingEndpoint(description, true, settings.sampleRate);
    settings.captureSink = [&recorded, &world, microphone](const ossim::asio::RingHeader& ring,
                                                           std::span<const std::uint8_t> bytes) {
        if (&ring != recorded) return;
        world.capture.captured(
            bytes,
            microphone ? world.system.bus().isochronous().framesProduced(microphone->address) : 0);
    };
    settings.signal = [&source] {
        std::uint8_t bytes[4] = {};
        source.fill(bytes, 1);
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    };
    played.failure = "configuring ASIO for " + FormatName(*result.renderFormat) + " (sample type " +
                     SampleTypeName(sampleType) + ")";
    status = client.configure(settings);
    if (!kernel::succeeded(status)) return status;
    const std::uint32_t sample = ossim::asio::sampleBytes(sampleType);
    for (const ossim::AsioClientRing& ring : client.rings()) {
        if (!ring.isCapture() || recorded != nullptr) continue;
        recorded = ring.header;
        const auto channels = static_cast<std::uint16_t>(ring.header->channels);
        played.capture.endpoint =
            DataEndpoint{0,
                         {played.playing->format.rate, channels, static_cast<std::uint16_t>(sample),
                          layout.bits, ClientChannelMask(description, true, channels)}};
        std::string reason;
        if (!world.capture.begin(played.capture.endpoint->format, reason)) {
            played.failure = "writing " + options.captureOut + " (" + reason + ")";
            return kernel::STATUS_UNSUCCESSFUL;
        }
    }
    played.failure = "starting the ASIO streams";
    status = client.start();
    if (!kernel::succeeded(status)) return status;
    // The client serves its rings each frame its event is found set.
    world.asioClient = &client;
    PlayFor(
        options, world, [&client](kernel::Duration d) { client.run(d); },
        StreamingInterface(description, false), result, played);
    world.asioClient = nullptr;
    result.asioEvents = client.wakes();
    if (const auto last = client.lastWakeCompletions()) result.asioCompletions = *last;
    played.failure = "stopping the ASIO streams";
    status = client.stop();
    if (!kernel::succeeded(status)) return status;
    for (const ossim::AsioClientRing& ring : client.rings()) {
        const std::uint32_t frameBytes = sample * ring.header->channels;
        if (frameBytes != 0 && !ring.isCapture())
            result.asioRingUnderruns += ring.lostBytes / frameBytes;
        // Capture: what the driver wrote over before the client read it.
        if (frameBytes != 0 && ring.header == recorded)
            result.captureOverrunFrames += ring.lostBytes / frameBytes;
    }
    played.failure = "closing the ASIO interface";
    status = client.disposeBuffers();
    if (kernel::succeeded(status)) status = client.close();
    return status;
}

} // namespace driverhost
