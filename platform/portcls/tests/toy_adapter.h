// A toy adapter driver written against the port layer: an adapter object
// with power management, a topology miniport (a volume node with
// properties and a control-change event, a jack property on the filter)
// and a wave-cyclic miniport whose one stream runs over a buffer of its
// own and raises notifications when the test plays its interrupt. Its
// StartDevice installs both as subdevices with a physical connection
// between them, as a real adapter does. Everything the toys see goes to
// the world's log, so tests compare whole sequences.
#pragma once

#include "platform/io/device_object.h"
#include "platform/kernel/dispatcher.h"
#include "platform/ks/audio_properties.h"
#include "platform/ks/jack.h"
#include "platform/ks/property_description.h"
#include "platform/ks/topology_ids.h"
#include "platform/portcls/adapter.h"
#include "platform/portcls/miniport.h"
#include "platform/portcls/port.h"
#include "platform/portcls/service_group.h"
#include "toy_unknown.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace portcls::testing {

// Declared ahead so that World can hold a pointer to the live stream before ToyStream is defined.
class ToyStream;

// State shared by every toy and the test. Each toy method reads or writes it through the global
// pointer world, so a test must set that pointer before any toy runs.
struct World {
    std::vector<std::string> log;
    // Per-channel volume that the volume handler reads and writes: channel 0 starts at -100 and
    // channel 1 at -200.
    std::int32_t volume[2] = {-100, -200};
    // Handed to PcAddAdapterDevice by toyAddDevice as the device's maximum object count.
    std::uint32_t maxObjects = 4;
    int startCalls = 0;
    // Only the pointer that toyStartDevice last received is stored; the list itself is not copied.
    const io::ResourceList* resourcesSeen = nullptr;
    // A failure status here makes SetState return it for RUN without logging, so the pin stays
    // below RUN. Success lets RUN through.
    kernel::NTSTATUS refuseState = kernel::STATUS_SUCCESS; // for the step into RUN
    // While positive, SetState sleeps this long before logging PAUSE. This lets a test on another
    // thread act while the step is under way.
    kernel::Duration pauseTakes{0};      // clock time the stream's step into PAUSE takes
    kernel::Duration bufferSizeTakes{0}; // clock time reading the buffer's size takes
    // Set by ToyStream's constructor and cleared by its destructor. NewStream refuses a new stream
    // while it is non-null, so at most one stream exists at a time.
    ToyStream* stream = nullptr;
    // When non-null, ToyTopology::GetDescription returns this instead of its static descriptor.
    const FilterDescriptor* topologyDescriptor = nullptr; // in place of the toy's own
    // Published by ToyTopology::Init and cleared by its destructor, so a test never keeps a
    // pointer past the miniport's life.
    IPortEvents* topologyEvents = nullptr;                // while the topology miniport lives
};

// Null until a test points it at a World; every toy dereferences it without checking.
inline World* world = nullptr;

// For a test on another thread than the stream's: the stream stepped into
// STOP, the stream went. A test that reads them clears them first.
inline std::atomic<bool> streamStopped{false};
inline std::atomic<bool> streamGone{false};

// Maps the state's numeric value, 0 to 3, onto its name through a four-entry array.
inline const char* stateName(ks::KsState state) {
    static const char* const names[] = {"STOP", "ACQUIRE", "PAUSE", "RUN"};
    return names[static_cast<std::uint32_t>(state)];
}

// "D" followed by the enum value minus one; for example, a state whose value is 1 logs as "D0".
inline std::string powerName(io::DevicePowerState state) {
    return "D" + std::to_string(static_cast<int>(state) - 1);
}

// The adapter's power object, reference counted by ToyCounted. Both IUnknown and
// IID_IAdapterPowerManagement resolve to the IAdapterPowerManagement base.
class ToyAdapter final : public IAdapterPowerManagement, public ToyCounted {
public:
    TOY_UNKNOWN({kernel::IID_IUnknown, static_cast<IAdapterPowerManagement*>(this)},
                {IID_IAdapterPowerManagement, static_cast<IAdapterPowerManagement*>(this)})
    void PowerChangeState(io::DevicePowerState state) override {
        // Each power change is logged as "adapter Dn".
        world->log.push_back("adapter " + powerName(state));
    }
    // Never vetoes a proposed power change.
    kernel::NTSTATUS QueryPowerChangeState(io::DevicePowerState) override {
        return kernel::STATUS_SUCCESS;
    }
    // The adapter wakes the device from D2 and says so.
    kernel::NTSTATUS QueryDeviceCapabilities(io::DeviceCapabilities* capabilities) override {
        // Logs the wake state it was offered before overwriting it, so a test sees both what came
        // in and what went out.
        world->log.push_back("adapter capabilities " + powerName(capabilities->deviceWake));
        capabilities->deviceWake = io::DevicePowerState::D2;
        return kernel::STATUS_SUCCESS;
    }
};

// A range that only says "analog connection", for bridge pins.
inline const ks::DataRange analogRange{sizeof(ks::DataRange),
                                       0,
                                       0,
                                       0,
                                       ks::KSDATAFORMAT_TYPE_AUDIO,
                                       ks::KSDATAFORMAT_SUBTYPE_ANALOG,
                                       ks::KSDATAFORMAT_SPECIFIER_NONE};
// The one-entry range list shared by every bridge pin.
inline const DataRangeEntry analogRanges[] = {{&analogRange}};

// Only the flow and the category differ between bridge pins; each names the single analog range
// and communication None.
inline PinDescriptor bridgePin(ks::PinDataFlow flow, const kernel::Guid* category) {
    return {
        0,        0,      0, nullptr, 0, nullptr, 1, analogRanges, flow, ks::PinCommunication::None,
        category, nullptr};
}

// The topology miniport. Volume and mute live on node 0 and the jack description on the filter,
// and the control-change event is raised through the IPortEvents that Init obtains.
class ToyTopology final : public IMiniportTopology, public IPowerNotify, public ToyCounted {
public:
    TOY_UNKNOWN({kernel::IID_IUnknown, static_cast<IMiniportTopology*>(this)},
                {IID_IMiniport, static_cast<IMiniport*>(this)},
                {IID_IMiniportTopology, static_cast<IMiniportTopology*>(this)},
                {IID_IPowerNotify, static_cast<IPowerNotify*>(this)})

    ~ToyTopology() override {
        // Drops the references that Init took and clears the published events pointer.
        if (events_ != nullptr) events_->Release();
        if (port_ != nullptr) port_->Release();
        world->topologyEvents = nullptr;
    }

    // Keeps its own reference on the port and asks it for IPortEvents. That query's status becomes
    // Init's result, so a port without events fails the bind.
    kernel::NTSTATUS Init(kernel::IUnknown*, const io::ResourceList*,
                          IPortTopology* port) override {
        port->AddRef();
        port_ = port;
        void* events = nullptr;
        const kernel::NTSTATUS status = port->QueryInterface(IID_IPortEvents, &events);
        events_ = static_cast<IPortEvents*>(events);
        world->topologyEvents = events_;
        return status;
    }
    kernel::NTSTATUS GetDescription(const FilterDescriptor** description) override {
        *description =
            world->topologyDescriptor != nullptr ? world->topologyDescriptor : &descriptor;
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS DataRangeIntersection(std::uint32_t, const ks::DataRange*,
                                           const ks::DataRange*, std::uint32_t, void*,
                                           std::uint32_t*) override {
        // The topology filter has only bridge pins, so every intersection on it fails here.
        return kernel::STATUS_NOT_IMPLEMENTED;
    }
    void PowerChangeNotify(io::DevicePowerState state) override {
        world->log.push_back("topology " + powerName(state));
    }

    // Volume per channel: GET, SET and the description of its steps.
    static kernel::NTSTATUS volume(PropertyRequest* request) {
        // Logs before any check, so a request the handler rejects still shows that the handler
        // ran.
        world->log.push_back("volume handler");
        // The instance must hold a 4-byte channel. The value needs 4 bytes except for basic
        // support, which checks its own, larger size further down.
        if (request->InstanceSize < 4 ||
            (request->ValueSize < 4 && request->Verb != ks::property_verb::basicSupport))
            return kernel::STATUS_INVALID_PARAMETER;
        std::uint32_t channel = 0;
        std::memcpy(&channel, request->Instance, 4);
        // Only channels 0 and 1 exist; for example, instance 2 is STATUS_INVALID_PARAMETER.
        if (channel > 1) return kernel::STATUS_INVALID_PARAMETER;
        if (request->Verb == ks::property_verb::get) {
            std::memcpy(request->Value, &world->volume[channel], 4);
        } else if (request->Verb == ks::property_verb::set) {
            // After storing the new level, raises the control-change event on the request's node.
            // Every event enabled on that node then counts a raise.
            std::memcpy(&world->volume[channel], request->Value, 4);
            events(request)->GenerateEventList(&ks::KSEVENTSETID_AudioControlChange,
                                               ks::KSEVENT_CONTROL_CHANGE, false, 0, true,
                                               request->Node);
        } else {
            // Any verb other than GET or SET is basic support here. A value too short for the
            // description gets the size it needs back with STATUS_BUFFER_TOO_SMALL.
            if (request->ValueSize < sizeof(ks::PropertyDescription)) {
                request->ValueSize = sizeof(ks::PropertyDescription);
                return kernel::STATUS_BUFFER_TOO_SMALL;
            }
            // Describes a signed 4-byte general value that takes GET, SET and basic support,
            // matching this item's entry in nodeProperties.
            const ks::PropertyDescription description{
                ks::property_verb::get | ks::property_verb::set | ks::property_verb::basicSupport,
                sizeof(ks::PropertyDescription),
                {ks::KSPROPTYPESETID_General, ks::value_type::i4, 0},
                0,
                0};
            std::memcpy(request->Value, &description, sizeof description);
            request->ValueSize = sizeof description;
            return kernel::STATUS_SUCCESS;
        }
        // Both GET and SET answer with the 4 bytes of one channel.
        request->ValueSize = 4;
        return kernel::STATUS_SUCCESS;
    }
    // Mute lists only GET, so a SET is refused before reaching this handler. A GET answers with no
    // bytes.
    static kernel::NTSTATUS mute(PropertyRequest* request) {
        world->log.push_back("mute handler");
        request->ValueSize = 0;
        return kernel::STATUS_SUCCESS;
    }
    // Returns a fixed jack description. A short buffer gets the needed size back with
    // STATUS_BUFFER_TOO_SMALL, the same pattern as volume's basic support.
    static kernel::NTSTATUS jack(PropertyRequest* request) {
        world->log.push_back("jack handler");
        const ks::JackDescription description{3, 0x00FF00, 1, 1, 0, 0, 1};
        if (request->ValueSize < sizeof description) {
            request->ValueSize = sizeof description;
            return kernel::STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(request->Value, &description, sizeof description);
        request->ValueSize = sizeof description;
        return kernel::STATUS_SUCCESS;
    }
    // Logs the verb's number. Only the add verb puts the entry on the port's list, which is where
    // GenerateEventList finds it; every other verb is just logged and succeeds.
    static kernel::NTSTATUS controlChange(EventRequest* request) {
        world->log.push_back("event handler " + std::to_string(request->Verb));
        if (request->Verb == event_verb::add)
            events(request)->AddEventToEventList(request->EventEntry);
        return kernel::STATUS_SUCCESS;
    }

    // Volume takes all three verbs and mute only GET; the port checks these verbs before calling a
    // handler.
    static constexpr PropertyItem nodeProperties[] = {
        {&ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_VOLUMELEVEL,
         ks::property_verb::get | ks::property_verb::set | ks::property_verb::basicSupport, volume},
        {&ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_MUTE, ks::property_verb::get, mute},
    };
    // The event takes enabling and basic support, so EventHandle::open on node 0 reaches
    // controlChange.
    static constexpr EventItem nodeEvents[] = {
        {&ks::KSEVENTSETID_AudioControlChange, ks::KSEVENT_CONTROL_CHANGE,
         ks::event_verb::enable | ks::event_verb::basicSupport, controlChange},
    };
    static constexpr PropertyItem filterProperties[] = {
        {&ks::KSPROPSETID_Jack, ks::KSPROPERTY_JACK_DESCRIPTION, ks::property_verb::get, jack},
    };
    // The counts, 2 properties and 1 event, must match the arrays above.
    static constexpr AutomationTable nodeTable{sizeof(PropertyItem), 2, nodeProperties,
                                               sizeof(EventItem),    1, nodeEvents};
    static constexpr AutomationTable filterTable{
        sizeof(PropertyItem), 1, filterProperties, 0, 0, nullptr};
    // Pin 0 is the input bridge that the wave filter's output is wired to; pin 1 is the
    // speaker-side output.
    static inline const PinDescriptor pins[] = {
        bridgePin(ks::PinDataFlow::In, &ks::KSCATEGORY_AUDIO),
        bridgePin(ks::PinDataFlow::Out, &ks::KSNODETYPE_SPEAKER),
    };
    // Node 0 is the volume node and carries nodeTable; the filter itself uses filterTable.
    static constexpr NodeDescriptor nodes[] = {{0, &nodeTable, &ks::KSNODETYPE_VOLUME, nullptr}};
    // Filter pin 0 enters node 0 on its pin 1, and node 0's pin 0 leaves to filter pin 1.
    static constexpr ConnectionDescriptor connections[] = {{nodeNone, 0, 0, 1},
                                                           {0, 0, nodeNone, 1}};
    // Registered as the subdevice's categories, one interface link each.
    static constexpr kernel::Guid categories[] = {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_TOPOLOGY};
    // The counts 2 pins, 1 node, 2 connections and 2 categories match the arrays above.
    static inline const FilterDescriptor descriptor{0,
                                                    &filterTable,
                                                    sizeof(PinDescriptor),
                                                    2,
                                                    pins,
                                                    sizeof(NodeDescriptor),
                                                    1,
                                                    nodes,
                                                    2,
                                                    connections,
                                                    2,
                                                    categories};

private:
    // The events of the miniport a property or event request is for.
    template <class Request> static IPortEvents* events(Request* request) {
        // The request's MajorTarget is the miniport as IMiniport. Casting it down is valid only
        // because these handlers serve only ToyTopology.
        return static_cast<ToyTopology*>(static_cast<IMiniport*>(request->MajorTarget))->events_;
    }

    IPortTopology* port_ = nullptr;
    IPortEvents* events_ = nullptr;
};

// 48 kHz, 16 bits, two channels: 192 bytes a millisecond.
inline ks::DataFormatWaveFormatEx pcmFormat() {
    ks::DataFormatWaveFormatEx format{};
    format.DataFormat = {ks::dataFormatWaveFormatExSize,
                         0,
                         4,
                         0,
                         ks::KSDATAFORMAT_TYPE_AUDIO,
                         ks::KSDATAFORMAT_SUBTYPE_PCM,
                         ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormatEx = {ks::format_tag::pcm, 2, 48000, 192000, 4, 16, 0};
    return format;
}

// One object serves as both the stream and its DMA channel. The cyclic buffer is a member array,
// so it goes when the stream object goes.
class ToyStream final : public IMiniportWaveCyclicStream, public IDmaChannel, public ToyCounted {
public:
    // 10 ms at 192 bytes a millisecond: 10 × 192 = 1920.
    static constexpr std::uint32_t bufferBytes = 1920; // 10 ms

    TOY_UNKNOWN({kernel::IID_IUnknown, static_cast<IMiniportWaveCyclicStream*>(this)},
                {IID_IMiniportWaveCyclicStream, static_cast<IMiniportWaveCyclicStream*>(this)},
                {IID_IDmaChannel, static_cast<IDmaChannel*>(this)})

    ToyStream(IPortWaveCyclic* port, IServiceGroup* group) : port_(port), group_(group) {
        world->stream = this;
    }
    // Releases the service group reference that NewStream added for it, then reports its end
    // through the world, the atomic flag and the log.
    ~ToyStream() override {
        group_->Release();
        world->stream = nullptr;
        streamGone = true;
        world->log.push_back("stream gone");
    }

    // The device took bytes from the buffer: the position moves, and the
    // port hears of it as from an interrupt.
    void interrupt(std::uint32_t bytes) {
        // The position wraps within the buffer; for example, at 1800, interrupt(240) gives 2040 %
        // 1920 = 120. The port is then notified with the stream's group.
        position_ = (position_ + bytes) % bufferBytes;
        port_->Notify(group_);
    }

    kernel::NTSTATUS SetFormat(const ks::DataFormat*) override { return kernel::STATUS_SUCCESS; }
    // Keeps any interval up to the buffer's 10 ms; 192 bytes a millisecond.
    std::uint32_t SetNotificationFreq(std::uint32_t interval, std::uint32_t* framing) override {
        world->log.push_back("stream interval " + std::to_string(interval));
        // Caps the interval at 10 ms. A request for 10 keeps 10 with framing 1920; 20 also keeps
        // 10 and 1920; 5 gives 960.
        const std::uint32_t kept = std::min<std::uint32_t>(interval, 10);
        *framing = kept * 192;
        return kept;
    }
    kernel::NTSTATUS SetState(ks::KsState state) override {
        // A refused RUN returns before logging, so the log shows only the steps the stream
        // accepted.
        if (state == ks::KsState::Run && !kernel::succeeded(world->refuseState))
            return world->refuseState;
        if (state == ks::KsState::Pause && world->pauseTakes > kernel::Duration::zero())
            (void)kernel::delayExecution(world->pauseTakes);
        world->log.push_back(std::string("stream ") + stateName(state));
        // Set after the log entry, so a test that sees the flag also finds "stream STOP" in the
        // log.
        if (state == ks::KsState::Stop) streamStopped = true;
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS GetPosition(std::uint32_t* position) override {
        *position = position_;
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS NormalizePhysicalPosition(std::int64_t*) override {
        return kernel::STATUS_SUCCESS;
    }
    void Silence(void* buffer, std::uint32_t bytes) override { std::memset(buffer, 0, bytes); }

    // The buffer is the fixed member array, so allocating and freeing do nothing and every size
    // query answers 1920.
    kernel::NTSTATUS AllocateBuffer(std::uint32_t, const std::int64_t*) override {
        return kernel::STATUS_SUCCESS;
    }
    void FreeBuffer() override {}
    std::uint32_t TransferCount() override { return bufferBytes; }
    std::uint32_t MaximumBufferSize() override { return bufferBytes; }
    std::uint32_t AllocatedBufferSize() override { return bufferBytes; }
    // The optional delay lets a test hold the port inside a buffer-size read while something else
    // happens, for example the subdevice leaving.
    std::uint32_t BufferSize() override {
        if (world->bufferSizeTakes > kernel::Duration::zero())
            (void)kernel::delayExecution(world->bufferSizeTakes);
        return bufferBytes;
    }
    void SetBufferSize(std::uint32_t) override {}
    void* SystemAddress() override { return buffer_; }
    // There is no real device memory, so the physical address is 0 and there is no adapter object.
    std::int64_t PhysicalAddress() override { return 0; }
    void* GetAdapterObject() override { return nullptr; }
    void CopyTo(void* destination, const void* source, std::uint32_t bytes) override {
        std::memcpy(destination, source, bytes);
    }
    void CopyFrom(void* destination, const void* source, std::uint32_t bytes) override {
        std::memcpy(destination, source, bytes);
    }

private:
    // No reference is taken here; the pointer stays usable only while ToyWave keeps its own
    // reference on the port.
    IPortWaveCyclic* const port_; // the miniport holds it
    IServiceGroup* const group_;
    std::uint32_t position_ = 0;
    unsigned char buffer_[bufferBytes] = {};
};

// The wave-cyclic miniport: it offers one fixed PCM format and makes at most one ToyStream at a
// time.
class ToyWave final : public IMiniportWaveCyclic, public IPowerNotify, public ToyCounted {
public:
    TOY_UNKNOWN({kernel::IID_IUnknown, static_cast<IMiniportWaveCyclic*>(this)},
                {IID_IMiniport, static_cast<IMiniport*>(this)},
                {IID_IMiniportWaveCyclic, static_cast<IMiniportWaveCyclic*>(this)},
                {IID_IPowerNotify, static_cast<IPowerNotify*>(this)})

    ~ToyWave() override {
        // Drops the reference that Init took.
        if (port_ != nullptr) port_->Release();
    }

    kernel::NTSTATUS Init(kernel::IUnknown*, const io::ResourceList*,
                          IPortWaveCyclic* port) override {
        port->AddRef();
        port_ = port;
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS GetDescription(const FilterDescriptor** description) override {
        *description = &descriptor;
        return kernel::STATUS_SUCCESS;
    }
    // Offers 48 kHz 16-bit stereo PCM to any PCM range.
    kernel::NTSTATUS DataRangeIntersection(std::uint32_t, const ks::DataRange* clientRange,
                                           const ks::DataRange*, std::uint32_t length, void* format,
                                           std::uint32_t* formatLength) override {
        // Only the client's subformat is checked; the pin's own range is ignored. The needed
        // length is written before the size checks, so a length of 0 works as a size query that
        // returns STATUS_BUFFER_OVERFLOW.
        if (clientRange->SubFormat != ks::KSDATAFORMAT_SUBTYPE_PCM) return kernel::STATUS_NO_MATCH;
        *formatLength = ks::dataFormatWaveFormatExSize;
        if (length == 0) return kernel::STATUS_BUFFER_OVERFLOW;
        if (length < ks::dataFormatWaveFormatExSize) return kernel::STATUS_BUFFER_TOO_SMALL;
        const ks::DataFormatWaveFormatEx offered = pcmFormat();
        std::memcpy(format, &offered, ks::dataFormatWaveFormatExSize);
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS NewStream(IMiniportWaveCyclicStream** stream, kernel::IUnknown*,
                               kernel::PoolType, std::uint32_t, bool capture, const ks::DataFormat*,
                               IDmaChannel** dma, IServiceGroup** group) override {
        // Logged before the one-stream check, so a refused second stream still appears in the log.
        world->log.push_back(capture ? "new capture stream" : "new render stream");
        if (world->stream != nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
        IServiceGroup* own = nullptr;
        const kernel::NTSTATUS status = PcNewServiceGroup(&own, nullptr);
        if (!kernel::succeeded(status)) return status;
        // The extra reference goes to the stream, which releases it in its destructor; the one
        // from creation goes out through *group.
        own->AddRef();
        auto* made = new ToyStream(port_, own);
        *stream = made;
        // *stream and *dma name the same object, so each out-pointer carries its own reference.
        made->AddRef();
        *dma = made;
        *group = own;
        return kernel::STATUS_SUCCESS;
    }
    void PowerChangeNotify(io::DevicePowerState state) override {
        world->log.push_back("wave " + powerName(state));
    }

    // Exactly 2 channels, 16 bits and 48000 Hz. The attributes flag says that an attribute list
    // follows this range, which is the next entry of streamRanges.
    static inline const ks::DataRangeAudio pcmRange{
        {sizeof(ks::DataRangeAudio), ks::data_flags::attributes, 0, 0, ks::KSDATAFORMAT_TYPE_AUDIO,
         ks::KSDATAFORMAT_SUBTYPE_PCM, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
        2,
        16,
        16,
        48000,
        48000};
    // A single attribute naming the raw signal-processing mode, handed to the pin through rawList.
    static inline const ks::AudioSignalProcessingModeAttribute rawMode{
        {sizeof(ks::AudioSignalProcessingModeAttribute), 0,
         ks::KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE},
        ks::AUDIO_SIGNALPROCESSING_MODE_RAW};
    static inline const ks::Attribute* const rawAttributes[] = {&rawMode.AttributeHeader};
    static inline const AttributeList rawList{1, rawAttributes};
    // The PCM range followed by its attribute list; the pin's range count of 2 covers both
    // entries.
    static inline const DataRangeEntry streamRanges[] = {{&pcmRange.DataRange},
                                                         {.Attributes = &rawList}};
    static inline const ks::Identifier streaming{ks::KSINTERFACESETID_Standard,
                                                 ks::KSINTERFACE_STANDARD_STREAMING, 0};
    // Pin 0 is the streaming input sink that PinHandle opens. Pin 1 is the bridge output that
    // toyStartDevice wires to the topology's pin 0.
    static inline const PinDescriptor pins[] = {
        {1, 1, 0, nullptr, 1, &streaming, 2, streamRanges, ks::PinDataFlow::In,
         ks::PinCommunication::Sink, &ks::KSCATEGORY_AUDIO, nullptr},
        bridgePin(ks::PinDataFlow::Out, &ks::KSCATEGORY_AUDIO),
    };
    // The DAC node has no automation table, so property requests on node 0 of this filter find no
    // items.
    static constexpr NodeDescriptor nodes[] = {{0, nullptr, &ks::KSNODETYPE_DAC, nullptr}};
    static constexpr ConnectionDescriptor connections[] = {{nodeNone, 0, 0, 1},
                                                           {0, 0, nodeNone, 1}};
    static constexpr kernel::Guid categories[] = {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_RENDER};
    static inline const FilterDescriptor descriptor{
        0,     nullptr, sizeof(PinDescriptor), 2, pins,      sizeof(NodeDescriptor), 1,
        nodes, 2,       connections,           2, categories};

private:
    IPortWaveCyclic* port_ = nullptr;
};

// Makes a port of the class, binds the miniport and registers it under the name.
inline kernel::NTSTATUS installSubdevice(io::DeviceObject* device, io::Irp* irp,
                                         const kernel::Guid& portClass, kernel::IUnknown* miniport,
                                         kernel::IUnknown* adapter,
                                         const io::ResourceList* resources, const char16_t* name,
                                         IPort** port) {
    // Each step runs only after the previous one succeeded. *port may be set even when a later
    // step fails, so the caller releases it on every path.
    kernel::NTSTATUS status = PcNewPort(port, portClass);
    if (kernel::succeeded(status))
        status = (*port)->Init(device, irp, miniport, adapter, resources);
    if (kernel::succeeded(status)) status = PcRegisterSubdevice(device, name, *port);
    // Released on every path, even when PcNewPort failed, because the caller created the miniport
    // with a reference it does not keep.
    miniport->Release(); // the port holds it
    return status;
}

// The adapter's start: a topology and a wave subdevice, the wave filter's
// bridge pin wired to the topology's input, the adapter's power interface.
inline kernel::NTSTATUS toyStartDevice(io::DeviceObject* device, io::Irp* irp,
                                       const io::ResourceList* resources) {
    ++world->startCalls;
    world->resourcesSeen = resources;
    // Released at the end on every path; anything that keeps the adapter must take its own
    // reference.
    auto* adapter = new ToyAdapter;
    IPort* topology = nullptr;
    IPort* wave = nullptr;
    // The topology goes first, and the wave subdevice is installed only once it succeeded.
    kernel::NTSTATUS status = installSubdevice(device, irp, CLSID_PortTopology,
                                               static_cast<IMiniportTopology*>(new ToyTopology),
                                               adapter, resources, u"Topology", &topology);
    if (kernel::succeeded(status))
        status = installSubdevice(device, irp, CLSID_PortWaveCyclic,
                                  static_cast<IMiniportWaveCyclic*>(new ToyWave), adapter,
                                  resources, u"Wave", &wave);
    if (kernel::succeeded(status))
        status = PcRegisterPhysicalConnection(device, wave, 1, topology, 0);
    if (kernel::succeeded(status)) status = PcRegisterAdapterPowerManagement(adapter, device);
    // The local port references go whatever the status, including a port that failed partway
    // through installing.
    if (wave != nullptr) wave->Release();
    if (topology != nullptr) topology->Release();
    adapter->Release();
    return status;
}

// Leaves 16 bytes for the driver beyond the port class's own part of the device extension.
inline constexpr std::uint32_t toyExtensionSize = portClassExtensionSize + 16;

// Makes toyStartDevice the device's start routine, with the world's maximum object count.
inline kernel::NTSTATUS toyAddDevice(io::DriverObject* driver, io::DeviceObject* physical) {
    return PcAddAdapterDevice(driver, physical, toyStartDevice, world->maxObjects,
                              toyExtensionSize);
}

} // namespace portcls::testing
