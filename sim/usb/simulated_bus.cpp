/*
 * Simulates the USB bus under a driver: it creates the physical device object, takes its internal
 * device controls and completes each one later in a deferred call. Every request except an
 * isochronous transfer gets a Transfer in a list guarded by m_lock. receive classifies the
 * request, uses up at most one matching fault, and then queues the Transfer's dpc, arms its timer,
 * holds it, or, for a bulk or interrupt transfer, waits for a status message. Unplug, cycle-port,
 * cancel and abort-pipe queue the dpc again. complete then lets take remove the Transfer under the
 * lock, so only the first call to run finishes the request and later ones find nothing. finish
 * picks the outcome by precedence and asks the function only when nothing went wrong.
 */
#include "sim/usb/simulated_bus.h"

#include "platform/kernel/dpc.h"
#include "platform/kernel/timer.h"
#include "platform/usb/bus_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace usbsim {

// The dpc's context is the Transfer itself, so complete gets back both the bus and the request
// from that one pointer.
struct SimulatedBus::Transfer {
    Transfer(SimulatedBus& owner, io::Irp* request, BusRequestKind requestKind)
        : bus(owner), irp(request), kind(requestKind), dpc(SimulatedBus::complete, this) {}
    SimulatedBus& bus;
    io::Irp* const irp;
    const BusRequestKind kind;
    // Set by a stall fault; finish then ends the request with bus status stall unless it was
    // cancelled or lost first.
    bool stall = false;
    bool gone = false;                                 // lost to an unplug or a port cycle
    bool aborted = false;                              // its pipe was aborted
    bool hasMessage = false;                           // a status message was set aside for it
    kernel::NTSTATUS refusal = kernel::STATUS_SUCCESS; // ends with this, the device not asked
    kernel::Dpc dpc;                                   // completes the request
    kernel::Timer timer; // queues dpc for a delayed request; goes before it
};

namespace {

// One driver object is shared by every bus. The function-local static is built on the first call
// only, so the routines passed on later calls are ignored.
io::DriverObject& busDriver(io::DispatchRoutine dispatch, io::DispatchRoutine plugAndPlay,
                            io::DispatchRoutine power) {
    static io::DriverObject driver = [dispatch, plugAndPlay, power] {
        io::DriverObject object;
        object.majorFunction[io::major::InternalDeviceControl] = dispatch;
        object.majorFunction[io::major::Pnp] = plugAndPlay;
        object.majorFunction[io::major::Power] = power;
        return object;
    }();
    return driver;
}

// "USB\VID_vvvv&PID_pppp&REV_rrrr", then without the release.
io::DeviceIdentity identityOf(const FunctionDescription& description,
                              std::u16string_view instanceName) {
    // Example: vendor 0x1234, product 0x5678, release 0x0100 give "USB\VID_1234&PID_5678&REV_0100"
    // and then "USB\VID_1234&PID_5678". %04X pads each value to four uppercase hex digits, well
    // within 48 chars.
    char text[48];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", description.vendorId,
                  description.productId);
    // The text is ASCII, so widening each char on its own gives the UTF-16 string.
    const std::u16string device(text, text + std::strlen(text));
    std::snprintf(text, sizeof text, "&REV_%04X", description.deviceRelease);
    const std::u16string release(text, text + std::strlen(text));
    // The software key of the device under the class of audio devices.
    return {{device + release, device},
            std::u16string(instanceName),
            u"{20628a2e-f588-4861-8353-45b556580c01}\\0000"};
}

// Requests put either their record or the port status word's address here.
void* argumentOf(io::Irp* irp) {
    return io::currentStackLocation(irp)->parameters.others.argument1;
}

usb::RequestHeader* recordOf(io::Irp* irp) {
    return static_cast<usb::RequestHeader*>(argumentOf(irp));
}

// The record of a submitted request; null for the port's other controls.
usb::RequestHeader* submittedRecord(io::Irp* irp) {
    // Only submit-request carries a record, so fail never writes a bus status into a port status
    // word or some other argument.
    return io::currentStackLocation(irp)->parameters.deviceIoControl.ioControlCode ==
                   usb::internal_ioctl::submitRequest
               ? recordOf(irp)
               : nullptr;
}

// A null record maps to other, so every kind other than other has a non-null record. Isochronous
// transfers also map to other here, but receive diverts them before any kind is taken.
BusRequestKind kindOfRecord(const usb::RequestHeader* record) {
    if (record == nullptr) return BusRequestKind::other;
    switch (record->function) {
    case usb::Function::getDescriptorFromDevice:
        return BusRequestKind::descriptor;
    case usb::Function::selectConfiguration:
        return BusRequestKind::selectConfiguration;
    case usb::Function::selectInterface:
        return BusRequestKind::selectInterface;
    case usb::Function::syncResetPipeAndClearStall:
        return BusRequestKind::resetPipe;
    case usb::Function::controlTransfer:
        return BusRequestKind::control;
    case usb::Function::bulkOrInterruptTransfer:
        return BusRequestKind::interrupt;
    case usb::Function::abortPipe:
        return BusRequestKind::abortPipe;
    default:
        return usb::isClassOrVendor(record->function) ? BusRequestKind::control
                                                      : BusRequestKind::other;
    }
}

bool isIsochronous(io::Irp* irp) {
    const usb::RequestHeader* record = submittedRecord(irp);
    return record != nullptr && record->function == usb::Function::isochronousTransfer;
}

BusRequestKind kindOf(io::Irp* irp) {
    switch (io::currentStackLocation(irp)->parameters.deviceIoControl.ioControlCode) {
    case usb::internal_ioctl::submitRequest:
        return kindOfRecord(recordOf(irp));
    case usb::internal_ioctl::getPortStatus:
        return BusRequestKind::portStatus;
    case usb::internal_ioctl::resetPort:
        return BusRequestKind::resetPort;
    case usb::internal_ioctl::cyclePort:
        return BusRequestKind::cyclePort;
    case usb::internal_ioctl::submitIdleNotification:
        return BusRequestKind::idleNotification;
    default:
        return BusRequestKind::other;
    }
}

// Ends a request with a bus status, in its record when it has one.
void fail(io::Irp* irp, usb::BusStatus status, kernel::NTSTATUS ioStatus) {
    // The information count is always 0.
    if (usb::RequestHeader* record = submittedRecord(irp)) record->status = status;
    irp->ioStatus = {ioStatus, 0};
}
// The NTSTATUS is derived from the bus status through ioStatusOf.
void fail(io::Irp* irp, usb::BusStatus status) { fail(irp, status, ioStatusOf(status)); }

} // namespace

// Members are built in declaration order, with m_frames first, since the requests, schedule and
// plug-and-play all take it.
SimulatedBus::SimulatedBus(UsbFunction& function, std::u16string_view instanceName)
    : m_frames(function.description().highSpeed), m_requests(function, m_frames),
      m_isochronous(function, m_requests, m_frames), m_pnp(m_frames),
      m_identity(identityOf(function.description(), instanceName)) {
    // The device and its identity are requests of the bus like any other:
    // refused, the bus has no device and plugging it fails with the refusal.
    m_startStatus = io::createDevice(busDriver(dispatch, dispatchPlugAndPlay, dispatchPower),
                                     sizeof(SimulatedBus*), &m_device);
    // On failure the bus keeps no device, and startStatus reports why.
    if (!kernel::succeeded(m_startStatus)) {
        m_device = nullptr;
        return;
    }
    *static_cast<SimulatedBus**>(m_device->extension()) = this;
    m_startStatus = io::setDeviceIdentity(m_device, m_identity);
    if (kernel::succeeded(m_startStatus)) return;
    io::deleteDevice(m_device);
    m_device = nullptr;
}

// unplug marks every pending transfer gone and queues its dpc. The queued calls are then flushed
// before the device object is deleted, so each request ends with device gone while its Transfer
// still exists.
SimulatedBus::~SimulatedBus() {
    unplug();
    kernel::flushQueuedDpcs();
    if (m_device != nullptr) io::deleteDevice(m_device);
}

void SimulatedBus::injectFault(BusRequestKind kind, BusFault fault, int count) {
    const std::lock_guard guard(m_lock);
    // Each call appends count copies, and a count of zero or less adds none. receive uses the
    // first entry of the request's kind, so faults of one kind run in the order given, apart from
    // other kinds.
    for (int i = 0; i < count; ++i) m_faults.emplace_back(kind, fault);
}

void SimulatedBus::unplug() {
    // The schedule is told outside the lock. Requests that arrive while unplugged are queued at
    // once with no fault, and finish fails them with device gone.
    m_isochronous.unplug();
    const std::lock_guard guard(m_lock);
    m_plugged = false;
    loseRequests();
}

// Held transfers get their first queued call here. Cancelling the timer keeps a delayed transfer
// from being queued a second time. The caller holds m_lock.
void SimulatedBus::loseRequests() {
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        transfer->gone = true;
        transfer->timer.cancel();
        kernel::queueDpc(transfer->dpc, nullptr, nullptr);
    }
}

bool SimulatedBus::resumePort() {
    const std::lock_guard guard(m_lock);
    // m_idle hands back the idle request it was holding; completing it runs servePort's idle
    // branch, which ends it with success.
    io::Irp* const waiting = m_idle.resume();
    if (waiting != nullptr) endSoon(waiting);
    return waiting != nullptr;
}

// Cancelling the timer first makes a delayed request end now rather than at its time.
void SimulatedBus::endSoon(io::Irp* irp) {
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        if (transfer->irp != irp) continue;
        transfer->timer.cancel();
        kernel::queueDpc(transfer->dpc, nullptr, nullptr);
    }
}

void SimulatedBus::replug() {
    m_isochronous.replug();
    const std::lock_guard guard(m_lock);
    m_plugged = true;
}

bool SimulatedBus::plugged() const {
    const std::lock_guard guard(m_lock);
    return m_plugged;
}

std::size_t SimulatedBus::pendingRequests() const {
    const std::lock_guard guard(m_lock);
    return m_transfers.size();
}

int SimulatedBus::received(BusRequestKind kind) const {
    const std::lock_guard guard(m_lock);
    return m_received[static_cast<int>(kind)];
}

kernel::NTSTATUS SimulatedBus::dispatch(io::DeviceObject* device, io::Irp* irp) {
    return (*static_cast<SimulatedBus**>(device->extension()))->receive(irp);
}

// The Transfer is allocated and the request marked pending before the lock is taken. The received
// count grows even while unplugged.
kernel::NTSTATUS SimulatedBus::receive(io::Irp* irp) {
    if (isIsochronous(irp)) return m_isochronous.receive(irp, cancelIsochronous);
    const BusRequestKind kind = kindOf(irp);
    auto owned = std::make_unique<Transfer>(*this, irp, kind);
    Transfer& transfer = *owned;
    io::markPending(irp);
    const std::lock_guard guard(m_lock);
    ++m_received[static_cast<int>(kind)];
    // A fault is for a request that reaches the device: none is used up while unplugged.
    std::optional<BusFault> fault;
    const auto due = std::find_if(m_faults.begin(), m_faults.end(),
                                  [kind](const auto& entry) { return entry.first == kind; });
    if (m_plugged && due != m_faults.end()) {
        fault = due->second;
        m_faults.erase(due);
    }
    // Only stall and fail count as failing; a delay or hold still lets an idle request reach the
    // port.
    const bool failing =
        fault && (fault->type == BusFault::Type::stall || fault->type == BusFault::Type::fail);
    // An answer from the idle port other than pending becomes the refusal, so finish ends the
    // request with that NTSTATUS and bus status device not responding.
    if (kind == BusRequestKind::idleNotification && m_plugged && !failing)
        if (const kernel::NTSTATUS status = m_idle.arrive(irp, *io::currentStackLocation(irp));
            status != kernel::STATUS_PENDING)
            transfer.refusal = status;
    // The transfer is in the list before the cancel routine is set, so endSoon can find it once
    // cancel takes the lock.
    m_transfers.push_back(std::move(owned));
    io::setCancelRoutine(irp, cancel);
    // While unplugged, a bulk or interrupt transfer goes on to schedule, which queues it at once,
    // so it fails with device gone.
    if (kind == BusRequestKind::interrupt && !failing && m_plugged) {
        // Waits for a status message; a delay or hold changes nothing.
        deliverStatusMessage();
        return kernel::STATUS_PENDING;
    }
    schedule(transfer, fault ? &*fault : nullptr);
    return kernel::STATUS_PENDING;
}

void SimulatedBus::schedule(Transfer& transfer, const BusFault* fault) {
    // No fault, a cancelled request or an unplugged bus all complete in the next deferred call.
    if (fault == nullptr || transfer.irp->cancelled() || !m_plugged) {
        kernel::queueDpc(transfer.dpc, nullptr, nullptr);
        return;
    }
    switch (fault->type) {
    case BusFault::Type::stall:
        transfer.stall = true;
        kernel::queueDpc(transfer.dpc, nullptr, nullptr);
        break;
    case BusFault::Type::fail:
        transfer.refusal = fault->status;
        kernel::queueDpc(transfer.dpc, nullptr, nullptr);
        break;
    case BusFault::Type::delay:
        // Example: a delay of 5 ms arms a one-shot timer, since its period is zero, and the timer
        // queues the dpc once after 5 ms.
        transfer.timer.set(fault->delay, kernel::Duration::zero(), &transfer.dpc);
        break;
    case BusFault::Type::hold:
        break; // until cancel or unplug queues the call
    }
}

// A Transfer already taken by an earlier call is absent, so this returns null and the caller does
// nothing.
std::unique_ptr<SimulatedBus::Transfer> SimulatedBus::take(Transfer* transfer) {
    const std::lock_guard guard(m_lock);
    const auto at = std::find_if(m_transfers.begin(), m_transfers.end(),
                                 [transfer](const auto& entry) { return entry.get() == transfer; });
    if (at == m_transfers.end()) return nullptr;
    std::unique_ptr<Transfer> taken = std::move(*at);
    m_transfers.erase(at);
    // A cancel or unplug may have queued the call again while it ran.
    taken->timer.cancel();
    kernel::removeQueuedDpc(taken->dpc);
    return taken;
}

void SimulatedBus::complete(kernel::Dpc&, void* context, void*, void*) {
    auto* transfer = static_cast<Transfer*>(context);
    SimulatedBus& bus = transfer->bus;
    // This is checked before take, so a suspended idle request stays in the list for resume,
    // cancel or unplug to queue again.
    if (bus.suspendsInstead(*transfer)) return;
    if (std::unique_ptr<Transfer> taken = bus.take(transfer)) bus.finish(std::move(taken));
}

bool SimulatedBus::suspendsInstead(const Transfer& transfer) {
    if (transfer.kind != BusRequestKind::idleNotification) return false;
    const std::lock_guard guard(m_lock);
    // m_idle.suspend is only asked when the port is plugged, the request was not lost and the idle
    // port did not refuse it.
    return m_plugged && !transfer.gone && transfer.refusal == kernel::STATUS_SUCCESS &&
           m_idle.suspend(transfer.irp);
}

void SimulatedBus::finish(std::unique_ptr<Transfer> transfer) {
    io::Irp* const irp = transfer->irp;
    // A cancel that took the routine first has left the request to this call.
    io::setCancelRoutine(irp, nullptr);
    const bool plugged = this->plugged();
    // Example: a request with a stall fault that is cancelled before its call runs ends cancelled,
    // not stalled. Port status is still answered while unplugged, and it reports 0.
    if (irp->cancelled() || transfer->aborted)
        fail(irp, usb::BusStatus::cancelled);
    else if ((!plugged || transfer->gone) && transfer->kind != BusRequestKind::portStatus)
        fail(irp, usb::BusStatus::deviceGone);
    else if (transfer->stall)
        fail(irp, usb::BusStatus::stall);
    else if (transfer->refusal != kernel::STATUS_SUCCESS)
        fail(irp, usb::BusStatus::deviceNotResponding, transfer->refusal);
    else
        serve(irp, transfer->kind, plugged);
    // The idle port is told after the outcome is set, whatever it was.
    if (transfer->kind == BusRequestKind::idleNotification) m_idle.ended(irp);
    io::completeRequest(irp);
    // transfer, and the call running now, go here.
}

void SimulatedBus::serve(io::Irp* irp, BusRequestKind kind, bool plugged) {
    const std::uint32_t code =
        io::currentStackLocation(irp)->parameters.deviceIoControl.ioControlCode;
    // Bulk or interrupt transfers and abort-pipe always have non-null records here, because a null
    // record is kind other.
    if (kind == BusRequestKind::interrupt) return serveStatusTransfer(irp);
    if (kind == BusRequestKind::abortPipe) {
        abortStatusTransfers();
        irp->ioStatus = {kernel::STATUS_SUCCESS, 0};
        recordOf(irp)->status = usb::BusStatus::success;
        return;
    }
    // The function's bus status becomes the I/O status, and the schedule is told after every
    // submitted request.
    if (code == usb::internal_ioctl::submitRequest) {
        usb::RequestHeader* record = recordOf(irp);
        irp->ioStatus = {record == nullptr ? kernel::STATUS_INVALID_PARAMETER
                                           : ioStatusOf(m_requests.serve(*record)),
                         0};
        // A selection (or a rate set) changes what the streams carry.
        m_isochronous.settingsChanged();
        return;
    }
    servePort(irp, kind, plugged);
}

// finish calls this without m_lock held, so cycle-port takes the lock itself only around
// loseRequests.
void SimulatedBus::servePort(io::Irp* irp, BusRequestKind kind, bool plugged) {
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    switch (kind) {
    case BusRequestKind::portStatus:
        if (auto* word = static_cast<std::uint32_t*>(argumentOf(irp)); word != nullptr)
            *word = plugged ? usb::port_status::enabled | usb::port_status::connected : 0;
        else
            status = kernel::STATUS_INVALID_PARAMETER;
        break;
    case BusRequestKind::resetPort:
        m_requests.portReset();
        break;
    case BusRequestKind::cyclePort:
        // Off the bus and back: what was pending is lost with the device,
        // streams included.
        m_isochronous.unplug();
        m_isochronous.replug();
        {
            const std::lock_guard guard(m_lock);
            // The cycle-port request was already taken out of the list, so only the other pending
            // requests fail with device gone.
            loseRequests();
        }
        m_requests.portCycled();
        m_isochronous.settingsChanged();
        break;
    case BusRequestKind::idleNotification:
        break; // the port resumed
    default:
        // Kind other, such as an unknown control code, ends with an invalid device request.
        status = kernel::STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    irp->ioStatus = {status, 0};
}

void SimulatedBus::postStatusMessage(std::vector<std::uint8_t> message) {
    const std::lock_guard guard(m_lock);
    // One message is added, so at most one more waiting transfer gets a call.
    m_statusMessages.push_back(std::move(message));
    deliverStatusMessage();
}

// Marking hasMessage sends the next message to a different transfer. The message itself stays
// queued until serveStatusTransfer pops it, in FIFO order.
bool SimulatedBus::deliverStatusMessage() {
    if (m_statusMessages.empty()) return false;
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        if (transfer->kind != BusRequestKind::interrupt || transfer->hasMessage ||
            transfer->aborted || transfer->gone)
            continue;
        transfer->hasMessage = true;
        kernel::queueDpc(transfer->dpc, nullptr, nullptr);
        return true;
    }
    return false;
}

void SimulatedBus::serveStatusTransfer(io::Irp* irp) {
    auto* record = usb::requestAs<usb::BulkOrInterruptTransfer>(
        recordOf(irp), usb::Function::bulkOrInterruptTransfer);
    std::vector<std::uint8_t> message;
    {
        const std::lock_guard guard(m_lock);
        if (!m_statusMessages.empty()) {
            message = std::move(m_statusMessages.front());
            m_statusMessages.pop_front();
        }
    }
    // A null buffer is allowed only with length 0, which moves no bytes.
    if (record == nullptr || (record->transfer.transferBuffer == nullptr &&
                              record->transfer.transferBufferLength != 0)) {
        fail(irp, usb::BusStatus::invalidParameter);
        return;
    }
    // Example: a 10-byte message into an 8-byte buffer copies 8 bytes, sets the length to 8 and
    // drops the last 2.
    const std::size_t moved =
        std::min<std::size_t>(message.size(), record->transfer.transferBufferLength);
    if (moved != 0) std::memcpy(record->transfer.transferBuffer, message.data(), moved);
    record->transfer.transferBufferLength = static_cast<std::uint32_t>(moved);
    record->header.status = usb::BusStatus::success;
    irp->ioStatus = {kernel::STATUS_SUCCESS, 0};
}

// serve runs without the lock, so the lock is taken here. The abort-pipe request is no longer in
// the list. A transfer with a message set aside also ends cancelled, and that message stays
// queued.
void SimulatedBus::abortStatusTransfers() {
    const std::lock_guard guard(m_lock);
    for (const std::unique_ptr<Transfer>& transfer : m_transfers) {
        if (transfer->kind != BusRequestKind::interrupt) continue;
        transfer->aborted = true;
        transfer->timer.cancel();
        kernel::queueDpc(transfer->dpc, nullptr, nullptr);
    }
}

// The cancel routine only queues the completion again; finish then sees the cancelled request and
// ends it with bus status cancelled.
void SimulatedBus::cancel(io::DeviceObject* device, io::Irp* irp) {
    SimulatedBus& bus = **static_cast<SimulatedBus**>(device->extension());
    const std::lock_guard guard(bus.m_lock);
    bus.endSoon(irp);
}

} // namespace usbsim
