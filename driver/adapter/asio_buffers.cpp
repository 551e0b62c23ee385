// The client records and the rings: open and close of a client, the rings
// CreateBuffers maps into the client's process and registers with the stream
// engines, and DisposeBuffers that takes them back.
#include "driver/adapter/asio_private.h"

#include "driver/adapter/usb_adapter_tags.h"
#include "driver/common/interface_ids.h"
#include "driver/common/settings_store.h"
#include "driver/engine/stream_engine.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds the endpoint index arrays that AsioEndpoints fills here, so at most 32 ASIO endpoints get
// a ring.
constexpr std::uint32_t MaxAsioEndpoints = 32;
// Slots are followed in 64-bit masks while streams start.
constexpr std::uint32_t MaxSlots = 64;
// Used as both the container and the valid bit count of a DSD format, so a DSD endpoint must offer
// a 64-in-64-bit format to be registered.
constexpr std::uint32_t DsdSampleBits = 64;

// Bytes per sample come from the container width, not the valid bits: a type with 24 valid bits in
// a 32-bit container gives 32 / 8 = 4.
std::uint32_t BytesPerSampleOf(std::uint32_t sampleType) {
    const AsioSampleBits bits = AsioSampleTypeBits(sampleType);
    return bits.container / 8u;
}

IUsbStreamControl* StreamControlOf(IStreamEngine* engine) {
    void* face = nullptr;
    if (engine == nullptr ||
        !kernel::succeeded(engine->QueryInterface(IID_IUsbStreamControl, &face)))
        return nullptr;
    // The HAL keeps its endpoints for as long as the rings exist.
    auto* control = static_cast<IUsbStreamControl*>(face);
    // The pointer is returned after the reference is dropped, on the grounds given above.
    control->Release();
    return control;
}

} // namespace

// Tears down streams, rings, a parked stop and every client record as Shutdown does.
CAsioPrivate::~CAsioPrivate() { Shutdown(); }

kernel::NTSTATUS CAsioPrivate::Open(io::FileObject* file) {
    CMutexLockScope lock(m_Lock);
    // Every opened file gets its own record in the client list; only one of them can later become
    // the master that owns the rings.
    auto* client = static_cast<AsioClientRecord*>(kernel::allocatePool(
        kernel::PoolType::NonPagedNx, sizeof(AsioClientRecord), UsbAdapterTag));
    if (client == nullptr) return kernel::STATUS_UNSUCCESSFUL;
    const AsioSettings& settings = m_Host.AsioSettingsRecord();
    *client = {};
    client->file = file;
    // A new client starts from the device's current sample type, latency index and rate, and
    // always from PCM.
    client->sampleType = settings.activeSampleType;
    client->latencyIndex = settings.latencyIndex;
    client->sampleRate = settings.sampleRate;
    client->kind = AsioKindPcm;
    client->node = m_Clients.AddTail(client);
    // If the list cannot take the record, it is freed here so that nothing points to it.
    if (client->node == nullptr) {
        kernel::freePoolWithTag(client, UsbAdapterTag);
        return kernel::STATUS_UNSUCCESSFUL;
    }
    // The cancel routine of a parked stop finds the interface by the file.
    if (file != nullptr) file->fsContext2 = this;
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS CAsioPrivate::Close(io::FileObject* file) {
    CMutexLockScope lock(m_Lock);
    // Every call names its client by the file object, so an unknown file fails before anything is
    // touched.
    AsioClientRecord* client = FindClient(file);
    if (client == nullptr) return kernel::STATUS_UNSUCCESSFUL;
    // A stop parked for this file is cancelled before the teardown so that it cannot be carried
    // out later for a client that is gone.
    CancelParkedStopOf(file);
    // Streams stop before registrations are dropped and rings freed, because the engines'
    // callbacks read the rings until then.
    if (client->buffersCreated != 0 || client == m_pMaster) {
        StopRunning();
        UnregisterSlots();
        FreeRings();
        client->buffersCreated = 0;
    }
    if (client == m_pMaster) {
        m_pMaster = nullptr;
        m_BuffersHeld = 0;
    }
    // Once no buffers are held, the active sample type goes back to the requested one and is
    // written to the stored settings.
    if (m_BuffersHeld == 0) {
        AsioSettings& settings = m_Host.AsioSettingsRecord();
        settings.activeSampleType = settings.requestedSampleType;
        WriteSetting(AsioSampleTypeSetting, settings.activeSampleType);
    }
    FreeClient(client);
    return kernel::STATUS_SUCCESS;
}

void CAsioPrivate::FreeClient(AsioClientRecord* client) {
    // Drops the reference the record holds on its configuration event.
    if (client->configEvent != nullptr) kernel::dereferenceObject(*client->configEvent);
    // fsContext2 is cleared only while it still points here, so a later cancel of a parked stop
    // for this file finds no interface.
    if (client->file != nullptr && client->file->fsContext2 == this)
        client->file->fsContext2 = nullptr;
    m_Clients.RemoveAt(client->node);
    kernel::freePoolWithTag(client, UsbAdapterTag);
}

void CAsioPrivate::Shutdown() {
    CMutexLockScope lock(m_Lock);
    // A null file takes back whatever stop is parked, whichever file it belongs to.
    CancelParkedStopOf(nullptr);
    StopRunning();
    UnregisterSlots();
    FreeRings();
    m_pMaster = nullptr;
    m_BuffersHeld = 0;
    void* data = nullptr;
    while (m_Clients.GetHeadData(&data)) FreeClient(static_cast<AsioClientRecord*>(data));
}

kernel::NTSTATUS CAsioPrivate::CreateBuffers(io::FileObject* file, const void* request,
                                             std::uint32_t requestLength, void* output,
                                             std::uint32_t outputLength) {
    // A device that has gone away gets no new rings.
    if (m_Host.AsioUsb().IsDeviceGone()) return kernel::STATUS_INVALID_PARAMETER;
    CMutexLockScope lock(m_Lock);
    AsioClientRecord* client = FindClient(file);
    if (client == nullptr || request == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    // A second CreateBuffers of the master would lose its rings and registrations.
    if (client->buffersCreated != 0 || m_Slots.IsValid()) return kernel::STATUS_INVALID_PARAMETER;
    // The first client to ask for buffers becomes the master; a later one fails below until the
    // master disposes or closes.
    if (m_pMaster == nullptr) {
        m_pMaster = client;
        m_BuffersHeld = 1;
    }
    if (client != m_pMaster) return kernel::STATUS_INVALID_PARAMETER;

    AsioBufferRequest header = {};
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    const std::uint32_t rate = m_Host.AsioSettingsRecord().sampleRate;
    // Only the fixed header is checked here; the channel entries it announces are checked below.
    if (requestLength < sizeof header) {
        status = kernel::STATUS_INVALID_PARAMETER;
    } else {
        std::memcpy(&header, request, sizeof header);
        // Computed in 64 bits so that a huge entry count cannot wrap: 0xFFFFFFFF entries make a
        // need far above any 32-bit length, and the request is refused.
        const std::uint64_t needed =
            sizeof header + std::uint64_t{header.entries} * sizeof(AsioChannelEntry);
        std::uint32_t endpoints[MaxAsioEndpoints];
        const std::uint32_t asioCount = AsioEndpoints(endpoints, MaxAsioEndpoints);
        // The output must hold exactly one 4-byte field per ASIO endpoint, and the rate must suit
        // the client's kind.
        if (needed > requestLength || !AsioRateFitsKind(rate, client->kind) ||
            outputLength != 4u * asioCount || output == nullptr || asioCount == 0)
            status = kernel::STATUS_INVALID_PARAMETER;
    }
    if (kernel::succeeded(status)) {
        client->sampleRate = rate;
        status = BuildRings(*client);
    }
    if (kernel::succeeded(status)) {
        // Kept for RegisterSlot and ResetTable, which size transfers from it.
        m_BufferFrames = header.bufferFrames;
        const auto* entries = reinterpret_cast<const std::uint8_t*>(request) + sizeof header;
        for (std::uint32_t e = 0; e < header.entries; ++e) {
            AsioChannelEntry entry = {};
            // Each entry is copied out rather than read in place, since the request buffer need
            // not be aligned for the struct.
            std::memcpy(&entry, entries + std::size_t{e} * sizeof entry, sizeof entry);
            for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
                AsioRingHeader* ring = m_Slots.Get<AsioEndpointSlot>()[s].Header();
                // Channels are numbered per direction across rings, so the first check keeps the
                // subtraction from wrapping. With input rings of 2 and 8 channels (first channels
                // 0 and 2), input channel 5 marks the second ring, since 5 - 2 = 3 < 8.
                if (ring != nullptr && ring->direction == (entry.isInput != 0 ? 1u : 0u) &&
                    entry.channel >= ring->firstChannel &&
                    entry.channel - ring->firstChannel < ring->channels)
                    ring->active = 1;
            }
        }
        // Every entry is read: the output may now overwrite the request.
        auto* addresses = static_cast<std::uint8_t*>(output);
        // The addresses of every ring, active or not, go out in slot order, which is the HAL's
        // endpoint order.
        AsioEndpointSlot* last = nullptr;
        AsioEndpointSlot* lastInput = nullptr;
        for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
            AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[s];
            AsioRingHeader* ring = slot.Header();
            if (ring == nullptr) continue;
            std::memcpy(addresses, &slot.userAddress, sizeof slot.userAddress);
            addresses += sizeof slot.userAddress;
            if (ring->active == 0) continue;
            last = &slot;
            if (ring->direction == 1) lastInput = &slot;
        }
        // The last active input ring is preferred over the last active output; that ring's
        // completed transfers set the client's buffer event.
        if (lastInput != nullptr) last = lastInput;
        if (last != nullptr) last->Header()->last = 1;
        // Only active rings are registered with their engines.
        status = RegisterSlots(*client);
    }
    if (kernel::succeeded(status)) {
        client->buffersCreated = 1;
        return status;
    }
    // On any failure, registrations and rings built so far are taken back and the master role is
    // given up, so the client may try again.
    UnregisterSlots();
    FreeRings();
    if (client == m_pMaster) {
        m_pMaster = nullptr;
        m_BuffersHeld = 0;
    }
    return status;
}

kernel::NTSTATUS CAsioPrivate::BuildRings(const AsioClientRecord& client) {
    IAudioHal& hal = m_Host.AsioHal();
    // Slots are indexed by HAL endpoint index and capped at 64 so that the start and stop masks
    // can track them.
    m_SlotCount = std::min(hal.GetEndpointCount(), MaxSlots);
    m_Slots = CPoolBuffer(kernel::PoolType::NonPagedNx,
                          std::size_t{m_SlotCount} * sizeof(AsioEndpointSlot), UsbAdapterTag);
    if (!m_Slots.IsValid()) {
        m_SlotCount = 0;
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroed so that engine, pages, userAddress and client are null for endpoints without a ring;
    // the other paths skip such slots by those nulls.
    std::memset(m_Slots.Get(), 0, m_Slots.Size());
    // DSD rings hold 8 bytes per sample; PCM takes its container width from the active sample
    // type.
    m_BytesPerSample = client.kind == AsioKindDsd
                           ? 8
                           : BytesPerSampleOf(m_Host.AsioSettingsRecord().activeSampleType);
    std::uint32_t endpoints[MaxAsioEndpoints];
    const std::uint32_t count = AsioEndpoints(endpoints, MaxAsioEndpoints);
    std::uint32_t firstChannel[2] = {0, 0};
    // Rings already built stay in their slots if a later one fails; the caller frees them through
    // FreeRings.
    for (std::uint32_t i = 0; i < count; ++i) {
        AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[endpoints[i]];
        AsioRingHeader header = {};
        const kernel::NTSTATUS status = BuildRing(slot, endpoints[i], client, header);
        if (!kernel::succeeded(status)) return status;
        // Channel numbers run on per direction in ASIO endpoint order: two output rings of 2 and 6
        // channels get first channels 0 and 2.
        header.firstChannel = firstChannel[header.direction];
        firstChannel[header.direction] += header.channels;
        *slot.Header() = header;
    }
    return kernel::STATUS_SUCCESS;
}

// Whole zeroed pages: what the client sees of them is its ring and nothing
// of the driver's other memory.
kernel::NTSTATUS CAsioPrivate::BuildRing(AsioEndpointSlot& slot, std::uint32_t endpoint,
                                         const AsioClientRecord& client, AsioRingHeader& header) {
    IStreamEngine* engine = nullptr;
    m_Host.AsioHal().GetEndpoint(endpoint, &engine);
    // A slot whose engine does not offer USB stream control gets no ring, and the whole build
    // fails.
    slot.engine = StreamControlOf(engine);
    if (slot.engine == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    header.direction = engine->GetDirection() != 0 ? 1 : 0;
    header.channels = EndpointChannels(endpoint, client.kind);
    const std::uint64_t frameBytes = std::uint64_t{header.channels} * m_BytesPerSample;
    // DSD rates are given in bits per channel; each 8-byte sample carries 64 of them, so 2822400
    // gives 44100 frames a second.
    const std::uint64_t framesPerSecond =
        client.kind == AsioKindDsd ? client.sampleRate / 64 : client.sampleRate;
    // The ring holds AsioRingMilliseconds of audio, trimmed down to whole frames. At 48000 frames
    // of 2 channels of 4 bytes, frameBytes is 8 and a second is 384000 bytes; the product is
    // scaled by the milliseconds over 1000 and then cut to a multiple of 8.
    std::uint64_t ringBytes = framesPerSecond * frameBytes * AsioRingMilliseconds / 1000;
    if (frameBytes != 0) ringBytes -= ringBytes % frameBytes;
    header.ringBytes = static_cast<std::uint32_t>(ringBytes);
    kernel::NTSTATUS status =
        io::allocateSharedPages(sizeof(AsioRingHeader) + ringBytes, UsbAdapterTag, &slot.pages);
    if (!kernel::succeeded(status)) {
        slot.pages = nullptr;
        return status;
    }
    // Every mapped byte is cleared, including the rounding up to whole pages that the client also
    // sees.
    std::memset(io::sharedPagesAddress(slot.pages), 0, io::sharedPagesMappedBytes(slot.pages));
    // A DSD ring starts filled with the DSD silence byte rather than zero.
    if (client.kind == AsioKindDsd) std::memset(slot.Ring(), AsioDsdSilence, ringBytes);
    status = io::mapSharedPagesToUser(slot.pages, &slot.userAddress);
    if (!kernel::succeeded(status)) {
        // If the pages cannot be mapped into the client's process, they are freed here and the
        // slot keeps no pages.
        io::freeSharedPages(slot.pages);
        slot.pages = nullptr;
        slot.userAddress = 0;
    }
    return status;
}

kernel::NTSTATUS CAsioPrivate::RegisterSlots(const AsioClientRecord& client) {
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[s];
        // A slot that still holds a record is skipped, so a later call from StartSlots registers
        // only the slots CloseSlot had emptied.
        if (slot.client != nullptr || slot.Header() == nullptr || slot.Header()->active == 0)
            continue;
        const kernel::NTSTATUS status = RegisterSlot(s, client);
        // Registrations made before a failure stay in place; the caller removes them with
        // UnregisterSlots.
        if (!kernel::succeeded(status)) return status;
    }
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS CAsioPrivate::RegisterSlot(std::uint32_t endpoint,
                                            const AsioClientRecord& client) {
    AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[endpoint];
    const AsioRingHeader& header = *slot.Header();
    const bool dsd = client.kind == AsioKindDsd;
    const AsioSampleBits bits =
        dsd ? AsioSampleBits{DsdSampleBits, DsdSampleBits}
            : AsioSampleTypeBits(m_Host.AsioSettingsRecord().activeSampleType);
    // DSD formats are listed at the 64-bit-sample rate: 2822400 is sought as 44100.
    const std::uint32_t rate = dsd ? client.sampleRate / 64 : client.sampleRate;
    const kernel::Guid& subFormat = dsd ? MakerVendorSubFormat : ks::KSDATAFORMAT_SUBTYPE_PCM;
    ks::WaveFormatExtensible matched = {};
    bool found = false;
    IStreamEngine* engine = nullptr;
    m_Host.AsioHal().GetEndpoint(endpoint, &engine);
    const std::uint32_t formats = engine != nullptr ? engine->GetFormatCount() : 0;
    // The first listed format that matches channels, rate, container, valid bits and subformat
    // exactly is used; with none, registration fails with STATUS_NO_MATCH.
    for (std::uint32_t f = 0; f < formats && !found; ++f) {
        ks::WaveFormatExtensible format = {};
        if (!kernel::succeeded(engine->GetFormat(f, &format))) continue;
        found = format.Format.nChannels == header.channels &&
                format.Format.nSamplesPerSec == rate &&
                format.Format.wBitsPerSample == bits.container &&
                format.wValidBitsPerSample == bits.valid && IsEqualId(format.SubFormat, subFormat);
        if (found) matched = format;
    }
    if (!found) return kernel::STATUS_NO_MATCH;
    slot.bytesPerSample = matched.Format.wBitsPerSample / 8u;
    const AsioTransferShape shape =
        AsioTransferShapeFor(m_BufferFrames, client.sampleRate, client.kind);
    UsbStreamClientRecord* record = nullptr;
    const kernel::NTSTATUS status =
        slot.engine->RegisterClient(AsioClientPriority, &matched, shape.msPerTransfer,
                                    shape.inFlight, &CAsioPrivate::OnStreamMessage, this, &record);
    if (!kernel::succeeded(status)) return status;
    // The record is published under the spin lock because OnStreamMessage looks slots up by it
    // under that lock.
    const kernel::Irql previous = m_SpinLock.acquire();
    slot.client = record;
    m_SpinLock.release(previous);
    return kernel::STATUS_SUCCESS;
}

void CAsioPrivate::UnregisterSlots() {
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[s];
        if (slot.client == nullptr) continue;
        // The handle is read from the record before the engine unregisters it.
        const void* handle = slot.client->RegistrationHandle;
        slot.engine->UnregisterClient(handle);
        // Cleared under the spin lock so that a callback in progress either sees the record whole
        // or does not find the slot.
        const kernel::Irql previous = m_SpinLock.acquire();
        slot.client = nullptr;
        m_SpinLock.release(previous);
    }
}

void CAsioPrivate::FreeRings() {
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[s];
        if (slot.pages == nullptr) continue;
        // The user mapping is removed before the pages are freed.
        if (slot.userAddress != 0) io::unmapSharedPagesFromUser(slot.pages, slot.userAddress);
        io::freeSharedPages(slot.pages);
        slot = {};
    }
    // With the buffer released and the count at zero, every later loop over slots does nothing
    // until CreateBuffers builds them again.
    m_Slots = CPoolBuffer();
    m_SlotCount = 0;
}

kernel::NTSTATUS CAsioPrivate::DisposeBuffers(io::FileObject* file) {
    CMutexLockScope lock(m_Lock);
    AsioClientRecord* client = FindClient(file);
    // Only the master holds rings, so only the master can dispose of them.
    if (client == nullptr || client != m_pMaster) return kernel::STATUS_INVALID_PARAMETER;
    // The callbacks read the rings until the streams stop.
    StopRunning();
    UnregisterSlots();
    FreeRings();
    // All buffer state is cleared, so any client may create buffers next.
    client->buffersCreated = 0;
    m_BuffersHeld = 0;
    m_pMaster = nullptr;
    return kernel::STATUS_SUCCESS;
}
