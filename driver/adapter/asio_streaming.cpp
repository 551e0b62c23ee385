// Start and stop of the rings' streams, the table reset at start, the copy
// between rings and packets in the engines' transfer path, and the stops
// that power changes ask for.
#include "driver/adapter/asio_private.h"

#include "driver/usbstream/stream_requests.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

// Products that are told by a vendor request when ASIO streams start and stop.
struct ProductId {
    std::uint16_t vendorId;
    std::uint16_t productId;
};
constexpr ProductId VendorStartStopProducts[] = {
    {0x0B05, 0x17A8}, {0x0B05, 0x17CD}, {0x0B05, 0x17F3}, {0x1043, 0x8592}, {0x1043, 0x8593}};
constexpr std::uint8_t VendorStartStopRequest = 7;
// Streams start this many frames after the frame that the last opened client reported: with frame
// 1000, all start at 1005.
constexpr std::uint32_t StartFrameLead = 5;

// Indexes stay below 64 because m_SlotCount is capped by MaxSlots.
std::uint64_t Bit(std::uint32_t index) { return std::uint64_t{1} << index; }

// Copies bytes between the ring at *position and a packet, wrapping at the
// ring's end, and advances the position.
void CopyRing(std::uint8_t* ring, std::uint32_t ringBytes, std::uint32_t& position,
              std::uint8_t* packet, std::uint32_t bytes, bool toPacket) {
    // Example: ringBytes 1000, position 900 and 250 bytes copy 100 bytes up to the end, then 150
    // from the start, and leave the position at 150.
    std::uint32_t at = position % ringBytes;
    std::uint32_t done = 0;
    while (done < bytes) {
        const std::uint32_t piece = std::min(bytes - done, ringBytes - at);
        if (toPacket)
            std::memcpy(packet + done, ring + at, piece);
        else
            std::memcpy(ring + at, packet + done, piece);
        done += piece;
        at = (at + piece) % ringBytes;
    }
    position = at;
}

} // namespace

kernel::NTSTATUS CAsioPrivate::Start(io::FileObject* file, std::uint32_t eventHandle) {
    CMutexLockScope lock(m_Lock);
    AsioClientRecord* client = FindClient(file);
    // A held buffer event means the streams were started already, so a second Start is refused.
    if (client == nullptr || client != m_pMaster || client->buffersCreated == 0 ||
        m_pBufferEvent != nullptr)
        return kernel::STATUS_INVALID_PARAMETER;
    io::EventObject* event = nullptr;
    // The reference taken on the event passes to ResetTable on success and is dropped here on
    // failure.
    kernel::NTSTATUS status = io::referenceEventByHandle(eventHandle, &event);
    if (!kernel::succeeded(status)) return status;
    status = StartSlots();
    if (!kernel::succeeded(status)) {
        kernel::dereferenceObject(*event);
        return status;
    }
    m_bRunning = true;
    // The vendor request goes out only after every slot has started.
    SendVendorStartStop(1);
    ResetTable(event);
    return kernel::STATUS_SUCCESS;
}

// Registers again each active slot whose record its engine let go, then
// opens every active slot's client and starts inputs before outputs at one
// frame; what was opened or started is taken back on a failure. Every start
// is a stream anew: the limiters drop what they hold of the last one.
kernel::NTSTATUS CAsioPrivate::StartSlots() {
    std::uint64_t opened = 0;
    std::uint64_t started = 0;
    std::uint32_t frame = 0;
    kernel::NTSTATUS status =
        m_pMaster != nullptr ? RegisterSlots(*m_pMaster) : kernel::STATUS_SUCCESS;
    AsioEndpointSlot* slots = m_Slots.Get<AsioEndpointSlot>();
    for (std::uint32_t s = 0; s < m_SlotCount && kernel::succeeded(status); ++s) {
        if (slots[s].client == nullptr) continue;
        std::uint32_t valueA = 0;
        std::uint32_t valueB = 0;
        // Held frames are dropped before each open so that no data of the last stream carries
        // over.
        slots[s].engine->DiscardHeldFrames();
        status = slots[s].engine->OpenClient(slots[s].client->RegistrationHandle, &valueA, &valueB,
                                             &frame);
        if (kernel::succeeded(status)) opened |= Bit(s);
    }
    const std::uint32_t startFrame = frame + StartFrameLead;
    // All input slots start before any output slot.
    for (std::uint32_t direction : {1u, 0u}) {
        for (std::uint32_t s = 0; s < m_SlotCount && kernel::succeeded(status); ++s) {
            if ((opened & Bit(s)) == 0 || slots[s].Header()->direction != direction) continue;
            std::uint32_t valueA = 0;
            std::uint32_t valueB = 0;
            status = slots[s].engine->StartClient(slots[s].client->RegistrationHandle, startFrame,
                                                  &valueA, &valueB, nullptr);
            if (kernel::succeeded(status)) started |= Bit(s);
        }
    }
    if (kernel::succeeded(status)) return status;
    // On failure, slots that started are stopped and all that were opened are closed, leaving none
    // running.
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        if ((started & Bit(s)) != 0)
            slots[s].engine->StopClient(slots[s].client->RegistrationHandle, nullptr);
        if ((opened & Bit(s)) != 0) CloseSlot(slots[s]);
    }
    return status;
}

void CAsioPrivate::StopSlots() {
    AsioEndpointSlot* slots = m_Slots.Get<AsioEndpointSlot>();
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        // Slots with no record were never opened or were let go already.
        if (slots[s].client == nullptr) continue;
        slots[s].engine->StopClient(slots[s].client->RegistrationHandle, nullptr);
        CloseSlot(slots[s]);
    }
}

// An engine that cannot list the record among its registered clients again
// frees it with its registration: the slot forgets it, so nothing reads it
// or unregisters it later (a start registers the slot anew).
void CAsioPrivate::CloseSlot(AsioEndpointSlot& slot) {
    bool kept = false;
    // The engine says whether it still holds the record; if it does, the slot keeps it for the
    // next start.
    slot.engine->CloseClient(slot.client->RegistrationHandle, &kept);
    if (kept) return;
    const kernel::Irql previous = m_SpinLock.acquire();
    slot.client = nullptr;
    m_SpinLock.release(previous);
}

void CAsioPrivate::ResetTable(io::EventObject* bufferEvent) {
    const AsioSettings& settings = m_Host.AsioSettingsRecord();
    // Without a master the PCM kind and the device's stored rate are used.
    const std::uint32_t kind = m_pMaster != nullptr ? m_pMaster->kind : AsioKindPcm;
    const std::uint32_t rate = m_pMaster != nullptr ? m_pMaster->sampleRate : settings.sampleRate;
    const AsioTransferShape shape = AsioTransferShapeFor(m_BufferFrames, rate, kind);
    const std::uint32_t framesPerMs = AsioFramesPerMs(rate, kind);
    const kernel::Irql previous = m_SpinLock.acquire();
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        AsioRingHeader* header = m_Slots.Get<AsioEndpointSlot>()[s].Header();
        if (header == nullptr) continue;
        header->completions = header->position = header->startPosition = header->leadBytes = 0;
        // Input rings start at zero; only output rings get a lead ahead of the transfers.
        if (header->direction != 0) continue;
        // One transfer's bytes: with 4-byte samples, 2 channels, 1 ms per transfer and 48 frames a
        // millisecond, 384 bytes.
        const std::uint64_t transferBytes =
            std::uint64_t{m_BytesPerSample} * header->channels * shape.msPerTransfer * framesPerMs;
        std::uint32_t n = shape.count;
        // With fewer than three transfers in the shape, position starts one transfer before the
        // ring's end (38400 - 384 = 38016) and the lead is 2 transfers, 768 bytes; with four,
        // position stays 0 and the lead is 3 transfers, 1152 bytes.
        if (n < 3) {
            const std::uint64_t start =
                header->ringBytes > transferBytes ? header->ringBytes - transferBytes : 0;
            header->position = header->startPosition = static_cast<std::uint32_t>(start);
            n = 2;
        } else {
            n -= 1;
        }
        header->leadBytes = static_cast<std::uint32_t>(transferBytes * n);
    }
    // The event is handed over inside the same hold of the lock as the reset, so the first
    // completion after it sees both.
    m_pBufferEvent = bufferEvent;
    if (m_pMaster != nullptr) m_pMaster->bufferEvent = bufferEvent;
    m_SpinLock.release(previous);
}

void CAsioPrivate::SendVendorStartStop(std::uint16_t value) {
    const AsioDeviceIds ids = m_Host.AsioIds();
    for (const ProductId& product : VendorStartStopProducts) {
        // Only devices whose vendor and product ids both match an entry get the request.
        if (product.vendorId != ids.vendorId || product.productId != ids.productId) continue;
        // The device's answer never fails the start or stop.
        SendStreamControl(m_Host.AsioUsb(), {usb::Function::vendorDevice, false,
                                             VendorStartStopRequest, value, 0, nullptr, 0});
        return;
    }
}

void CAsioPrivate::ReleaseBufferEvent() {
    const kernel::Irql previous = m_SpinLock.acquire();
    // Taken out under the spin lock so that no callback can set the event once its reference is
    // dropped; the dereference happens after release.
    io::EventObject* event = std::exchange(m_pBufferEvent, nullptr);
    if (m_pMaster != nullptr) m_pMaster->bufferEvent = nullptr;
    m_SpinLock.release(previous);
    if (event != nullptr) kernel::dereferenceObject(*event);
}

// Stops the master's streams, gives its event back and silences its rings.
void CAsioPrivate::StopRunning() {
    // The event is released even when no stream runs, so a master that stopped through StopStreams
    // still gives it back.
    ReleaseBufferEvent();
    if (!m_bRunning) return;
    StopSlots();
    m_bRunning = false;
    SendVendorStartStop(0);
    // Active rings are cleared under the spin lock so that no callback copies from them during the
    // clear.
    const kernel::Irql previous = m_SpinLock.acquire();
    for (std::uint32_t s = 0; s < m_SlotCount; ++s) {
        const AsioEndpointSlot& slot = m_Slots.Get<AsioEndpointSlot>()[s];
        if (slot.Header() != nullptr && slot.Header()->active != 0)
            std::memset(slot.Ring(), 0, slot.Header()->ringBytes);
    }
    m_SpinLock.release(previous);
}

kernel::NTSTATUS CAsioPrivate::Stop(io::FileObject* file, io::Irp* request) {
    {
        // The lock is held only for the checks and the parking; CarryOutStop takes it again
        // itself.
        CMutexLockScope lock(m_Lock);
        if (FindClient(file) == nullptr) return kernel::STATUS_INVALID_PARAMETER;
        if (!m_Host.AsioDeviceWorking()) {
            if (request == nullptr) return kernel::STATUS_INVALID_PARAMETER;
            // The cancel routine is set before the request is parked, so a cancel at any point
            // after parking finds it.
            io::markPending(request);
            io::setCancelRoutine(request, &CAsioPrivate::CancelParkedStop);
            if (m_Host.ParkStopRequest(request)) return kernel::STATUS_PENDING;
            // If another stop is parked already, the cancel routine is taken off again and the
            // request is refused.
            io::setCancelRoutine(request, nullptr);
            return kernel::STATUS_INVALID_PARAMETER;
        }
    }
    return CarryOutStop(file);
}

kernel::NTSTATUS CAsioPrivate::CarryOutStop(io::FileObject* file) {
    CMutexLockScope lock(m_Lock);
    AsioClientRecord* client = FindClient(file);
    // A stop without a held buffer event, meaning streams were never started, is refused.
    if (client == nullptr || client != m_pMaster || m_pBufferEvent == nullptr)
        return kernel::STATUS_INVALID_PARAMETER;
    StopRunning();
    return kernel::STATUS_SUCCESS;
}

// Unlike StopRunning, this keeps the buffer event and the rings, so RestartStreams can start the
// same streams again.
void CAsioPrivate::StopStreams() {
    if (!m_bRunning) return;
    StopSlots();
    m_bRunning = false;
}

void CAsioPrivate::RestartStreams() {
    // Restarts only streams that were stopped while the master still holds its buffer event.
    if (m_bRunning || m_pBufferEvent == nullptr || m_pMaster == nullptr) return;
    if (!kernel::succeeded(StartSlots())) return;
    m_bRunning = true;
    // The table is reset with the event already held, so the client starts again from the start
    // positions.
    ResetTable(m_pBufferEvent);
}

void CAsioPrivate::CancelParkedStop(io::DeviceObject*, io::Irp* request) {
    const io::IoStackLocation* location = io::currentStackLocation(request);
    io::FileObject* file = location != nullptr ? location->fileObject : nullptr;
    // The interface is found through the fsContext2 that Open set on the file.
    auto* self = file != nullptr ? static_cast<CAsioPrivate*>(file->fsContext2) : nullptr;
    // Whoever takes the request from the host completes it.
    if (self == nullptr || self->m_Host.TakeParkedStop(file) != request) return;
    // Reached only when this routine took the request back from the host; otherwise whoever took
    // it first completes it.
    request->ioStatus = {kernel::STATUS_CANCELLED, 0};
    io::completeRequest(request);
}

void CAsioPrivate::CancelParkedStopOf(io::FileObject* file) {
    io::Irp* request = m_Host.TakeParkedStop(file);
    if (request == nullptr) return;
    // The cancel routine comes off before completion so that it cannot also complete the request.
    io::setCancelRoutine(request, nullptr);
    request->ioStatus = {kernel::STATUS_CANCELLED, 0};
    io::completeRequest(request);
}

void CAsioPrivate::OnStreamMessage(void* context, void* argument, void*) {
    auto* self = static_cast<CAsioPrivate*>(context);
    const auto* message = static_cast<const StreamMessage*>(argument);
    if (self == nullptr || message == nullptr || message->Client == nullptr) return;
    // Slot records are read under the same lock that guards every write of them.
    const kernel::Irql previous = self->m_SpinLock.acquire();
    AsioEndpointSlot* found = nullptr;
    for (std::uint32_t s = 0; s < self->m_SlotCount && found == nullptr; ++s) {
        AsioEndpointSlot& slot = self->m_Slots.Get<AsioEndpointSlot>()[s];
        if (slot.client == message->Client) found = &slot;
    }
    if (found != nullptr && found->client->Active != 0) {
        AsioRingHeader& header = *found->Header();
        auto* packet = reinterpret_cast<std::uint8_t*>(message->Argument1);
        const auto bytes = static_cast<std::uint32_t>(message->Argument2);
        switch (message->Code) {
        // fillPacket copies ring to packet for outputs; packetArrived copies packet to ring for
        // inputs.
        case stream_message::fillPacket:
        case stream_message::packetArrived:
            // A packet as long as the ring would lap it: it stays silent.
            if (packet != nullptr && bytes < header.ringBytes) {
                std::uint32_t position = header.position;
                CopyRing(found->Ring(), header.ringBytes, position, packet, bytes,
                         message->Code == stream_message::fillPacket);
                // The client reads the header without a lock.
                std::atomic_ref<std::uint32_t>(header.position)
                    .store(position, std::memory_order_release);
            }
            break;
        // Every completed transfer is counted, but only the ring marked last sets the client's
        // event, once per transfer of that endpoint.
        case stream_message::transferDone:
            std::atomic_ref<std::uint32_t>(header.completions)
                .fetch_add(1, std::memory_order_release);
            if (header.last != 0 && self->m_pBufferEvent != nullptr)
                self->m_pBufferEvent->event().set();
            break;
        default:
            break;
        }
    }
    self->m_SpinLock.release(previous);
}
