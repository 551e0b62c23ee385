/*
 * Sends plug-and-play and device power requests to the top of a stack and blocks the calling
 * thread until each completes. Both paths share Outcome, which lives on the sender's stack: the
 * completion callback writes the status and then sets the event, and the sender's wait then
 * returns that status. A plug-and-play request is freed in its own completion routine, which stops
 * it from going any further. A power request goes through io::requestDevicePowerState and waits
 * only when that call reports STATUS_PENDING.
 */
#include "sim/os/stack_request.h"

#include "platform/io/power_request.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/event.h"

namespace ossim {
namespace {

// A notification event stays set once set, so a wait that starts after the completion still
// returns at once.
struct Outcome {
    kernel::Event done{kernel::EventType::Notification, false};
    kernel::NTSTATUS status = kernel::STATUS_PENDING;

    kernel::NTSTATUS wait() {
        kernel::waitForSingleObject(done, kernel::Timeout::infinite());
        return status;
    }
};

// The request is the system's own: it comes back here, never past its top.
kernel::NTSTATUS pnpDone(io::DeviceObject*, io::Irp* irp, void* context) {
    auto* outcome = static_cast<Outcome*>(context);
    outcome->status = irp->ioStatus.status;
    // The request is freed here, before the event is set, so the sender never touches the request
    // after its wait.
    io::freeIrp(irp);
    outcome->done.set();
    return kernel::STATUS_MORE_PROCESSING_REQUIRED;
}

void powerDone(io::DeviceObject*, std::uint8_t, io::DevicePowerState, void* context,
               const io::IoStatusBlock& ioStatus) {
    auto* outcome = static_cast<Outcome*>(context);
    outcome->status = ioStatus.status;
    outcome->done.set();
}

} // namespace

kernel::NTSTATUS sendPnpRequest(io::DeviceObject* physicalDevice, std::uint8_t minorFunction,
                                const io::IoStackLocation::Parameters& parameters,
                                std::atomic<bool>* sent) {
    io::DeviceObject* top = io::getAttachedDeviceReference(physicalDevice);
    io::Irp* irp = io::allocateIrp(top->stackSize());
    if (irp == nullptr) {
        io::dereferenceDevice(top);
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stack reads STATUS_NOT_SUPPORTED unless some driver completes the request with another
    // status.
    irp->ioStatus = {kernel::STATUS_NOT_SUPPORTED, 0};
    io::IoStackLocation* next = io::nextStackLocation(irp);
    next->majorFunction = io::major::Pnp;
    next->minorFunction = minorFunction;
    next->parameters = parameters;
    Outcome outcome;
    io::setCompletionRoutine(irp, pnpDone, &outcome, true, true, true);
    // The flag is set only after the allocation succeeded, so a STATUS_INSUFFICIENT_RESOURCES with
    // the flag clear came from the pool and not from the driver.
    if (sent != nullptr) sent->store(true);
    io::callDriver(top, irp);
    io::dereferenceDevice(top);
    return outcome.wait();
}

kernel::NTSTATUS sendDevicePowerRequest(io::DeviceObject* physicalDevice,
                                        io::DevicePowerState state) {
    Outcome outcome;
    const kernel::NTSTATUS status =
        io::requestDevicePowerState(physicalDevice, state, powerDone, &outcome);
    // Any status other than STATUS_PENDING means powerDone will never run, so waiting would block
    // forever.
    if (status != kernel::STATUS_PENDING) return status;
    return outcome.wait();
}

} // namespace ossim
