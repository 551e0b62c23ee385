/*
 * Plays the system's part toward one driver: it loads the driver through its entry, adds it to
 * physical devices, moves each device's stack through start, stop, surprise removal and removal
 * with plug and play requests, sets device power, and unloads it. Each added device has a Stack
 * record holding its state and power state. Every request first passes expect(), which checks the
 * record's state, and drop() erases the record and releases the reference taken when the device
 * was added. Every call into the driver goes through callDriver, which hands it to
 * callOnSystemThread together with a clock advance and a step bound, so a call that stays blocked
 * comes back as STATUS_PENDING. callDriverTried repeats a call until the call reports that it
 * reached the driver.
 */
#include "sim/os/driver_host.h"

#include "platform/io/power_request.h"
#include "platform/io/user_process.h"
#include "platform/kernel/check.h"
#include "platform/kernel/debug_print.h"
#include "sim/os/stack_request.h"
#include "sim/os/system_call.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace ossim {
namespace {

// A call still blocked in the driver (STATUS_PENDING) has not succeeded yet.
bool succeeded(kernel::NTSTATUS status) {
    return kernel::succeeded(status) && status != kernel::STATUS_PENDING;
}

} // namespace

DriverHost::DriverHost(kernel::ManualClock* clock) : m_clock(clock) {
    // Power requests are routed to servePowerRequest with this host as context; the destructor
    // clears the routine again, so the registration lasts exactly as long as the host.
    io::setPowerRequestRoutine(servePowerRequest, this);
}

DriverHost::~DriverHost() {
    // Refusals for want of memory pass: a few more rounds before giving up.
    constexpr int endRounds = 4;
    std::string left;
    // Each round calls end(), which rebuilds `left` from scratch, so the loop stops at the first
    // round that leaves nothing behind.
    for (int round = 0; round < endRounds; ++round) {
        end(left);
        if (left.empty()) break;
    }
    // The driver stays on a device that goes: no system would drop it so.
    for (; !m_stacks.empty(); drop(m_stacks.back().physicalDevice))
        kernel::check(false, "the system could not send a device its removal");
    // Only the last round's message is printed, and it names just one thing that stayed.
    if (!left.empty()) kernel::debugPrint("ossim: as the system ended, %s\n", left.c_str());
    io::setPowerRequestRoutine(nullptr, nullptr);
}

kernel::NTSTATUS DriverHost::end(std::string& left) {
    kernel::NTSTATUS first = kernel::STATUS_SUCCESS;
    // Keeps the first failing status and ignores every later one, so the caller sees the earliest
    // failure.
    const auto note = [&first](kernel::NTSTATUS status) {
        if (succeeded(first) && !succeeded(status)) first = status;
    };
    left.clear();
    // Walks from the back because removeDevice may erase the stack at `index`; erasing only shifts
    // the elements after it, so the indices still to be visited stay valid. On an empty list the
    // post-decrement test fails at once.
    for (std::size_t index = m_stacks.size(); index-- > 0;) {
        io::DeviceObject* physicalDevice = m_stacks[index].physicalDevice;
        if (m_stacks[index].state != StackState::surpriseRemoved)
            note(surpriseRemove(physicalDevice));
        note(removeDevice(physicalDevice));
        // A stack that is still found was not dropped, which means the removal never reached the
        // driver.
        if (find(physicalDevice) != nullptr)
            left = "the device's stack stays, with the driver on it";
    }
    // The unload routine is only called once no stack is left, just as unload() refuses while any
    // stack remains.
    if (m_loaded && m_driver.unload != nullptr && m_stacks.empty()) {
        bool called = false;
        note(callUnload(&called));
        if (!called)
            left = "the driver stays loaded (the system could not call its unload routine)";
    }
    return first;
}

kernel::NTSTATUS DriverHost::load(DriverEntry entry, std::u16string_view registryPath) {
    if (m_loaded) return kernel::STATUS_INVALID_DEVICE_REQUEST;
    // The string's length is held in 16 bits of bytes: 32767 characters give 65534 bytes and are
    // accepted, while 32768 characters give 65536 bytes and are refused.
    if (entry == nullptr || registryPath.empty() ||
        registryPath.size() * sizeof(char16_t) > UINT16_MAX)
        return kernel::STATUS_INVALID_PARAMETER;
    // The driver gets a string that points into m_registryPath, so the host keeps its own copy for
    // as long as the driver may read it.
    m_registryPath = registryPath;
    const auto bytes = static_cast<std::uint16_t>(m_registryPath.size() * sizeof(char16_t));
    m_registryPathString = {bytes, bytes, m_registryPath.data()};
    m_driver = {};
    const kernel::NTSTATUS status =
        callDriver([this, entry] { return entry(&m_driver, &m_registryPathString); });
    // A pending entry counts as not loaded, so addDevice and unload refuse until a later load
    // succeeds.
    m_loaded = succeeded(status);
    // An entry still running keeps the driver object; a failed one leaves
    // nothing the host would call.
    if (!m_loaded && status != kernel::STATUS_PENDING) m_driver = {};
    return status;
}

kernel::NTSTATUS DriverHost::addDevice(io::DeviceObject* physicalDevice) {
    if (physicalDevice == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    if (!m_loaded || m_driver.addDevice == nullptr || find(physicalDevice) != nullptr)
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    const kernel::NTSTATUS status = callDriver(
        [this, physicalDevice] { return m_driver.addDevice(&m_driver, physicalDevice); });
    if (succeeded(status)) {
        // This reference is the one drop() releases when the stack goes.
        io::referenceDevice(physicalDevice);
        // A new stack starts out added and unpowered (D3); only a successful start moves it to D0.
        m_stacks.push_back({physicalDevice, StackState::added, io::DevicePowerState::D3});
    }
    return status;
}

kernel::NTSTATUS DriverHost::startDevice(io::DeviceObject* physicalDevice,
                                         const io::ResourceList& resources) {
    Stack* stack = nullptr;
    // A stack can be started when it is new or after a stop, but never after a surprise removal.
    kernel::NTSTATUS status =
        expect(physicalDevice, {StackState::added, StackState::stopped}, &stack);
    if (!succeeded(status)) return status;
    io::IoStackLocation::Parameters parameters{};
    // The same resource list fills both start parameters.
    parameters.startDevice = {&resources, &resources};
    status = sendPnpTo(*stack, io::minorPnp::StartDevice, parameters);
    if (succeeded(status)) {
        stack->state = StackState::started;
        stack->power = io::DevicePowerState::D0;
    }
    return status;
}

kernel::NTSTATUS DriverHost::stopDevice(io::DeviceObject* physicalDevice) {
    Stack* stack = nullptr;
    kernel::NTSTATUS status = expect(physicalDevice, {StackState::started}, &stack);
    if (!succeeded(status)) return status;
    status = sendPnpTo(*stack, io::minorPnp::QueryStopDevice);
    if (!succeeded(status)) {
        // The status of the cancel is ignored; the caller gets the reason the query failed.
        sendPnpTo(*stack, io::minorPnp::CancelStopDevice);
        return status;
    }
    status = sendPnpTo(*stack, io::minorPnp::StopDevice);
    if (succeeded(status)) stack->state = StackState::stopped;
    return status;
}

kernel::NTSTATUS DriverHost::surpriseRemove(io::DeviceObject* physicalDevice) {
    Stack* stack = nullptr;
    kernel::NTSTATUS status = expect(
        physicalDevice, {StackState::added, StackState::started, StackState::stopped}, &stack);
    if (!succeeded(status)) return status;
    // The device is gone whatever the driver answers (or heard of it).
    stack->state = StackState::surpriseRemoved;
    bool sent = false;
    return sendPnpTo(*stack, io::minorPnp::SurpriseRemoval, &sent);
}

kernel::NTSTATUS DriverHost::removeDevice(io::DeviceObject* physicalDevice) {
    Stack* stack = nullptr;
    kernel::NTSTATUS status = expect(
        physicalDevice,
        {StackState::added, StackState::started, StackState::stopped, StackState::surpriseRemoved},
        &stack);
    if (!succeeded(status)) return status;
    bool sent = false;
    // A surprise-removed device is not asked first; its removal cannot be vetoed.
    const bool queried = stack->state != StackState::surpriseRemoved;
    if (queried) {
        status = sendPnpTo(*stack, io::minorPnp::QueryRemoveDevice, &sent);
        // An open file the driver let pass vetoes the removal all the same.
        if (succeeded(status) && userFilesOpen(physicalDevice) != 0)
            status = kernel::STATUS_DEVICE_BUSY;
        if (!succeeded(status)) {
            // A cancel is only sent if the driver actually received the query.
            if (sent) sendPnpTo(*stack, io::minorPnp::CancelRemoveDevice, &sent);
            return status;
        }
    }
    status = sendPnpTo(*stack, io::minorPnp::RemoveDevice, &sent);
    // Once the driver has received the removal, the record goes, whatever status the driver
    // returned.
    if (sent) {
        drop(physicalDevice);
        return status;
    }
    // The driver never heard of the removal: the stack stays, to be removed
    // later; a query it passed is taken back.
    if (queried) sendPnpTo(*stack, io::minorPnp::CancelRemoveDevice, &sent);
    return status;
}

kernel::NTSTATUS DriverHost::sendPnp(io::DeviceObject* physicalDevice, std::uint8_t minorFunction,
                                     const io::IoStackLocation::Parameters& parameters) {
    // Requests that change a stack's recorded state must go through their own methods, so that the
    // records stay in step with the driver.
    switch (minorFunction) {
    case io::minorPnp::StartDevice:
    case io::minorPnp::StopDevice:
    case io::minorPnp::RemoveDevice:
    case io::minorPnp::SurpriseRemoval:
        return kernel::STATUS_INVALID_PARAMETER;
    default:
        break;
    }
    Stack* stack = nullptr;
    const kernel::NTSTATUS status = expect(
        physicalDevice, {StackState::added, StackState::started, StackState::stopped}, &stack);
    return succeeded(status) ? sendPnpTo(*stack, minorFunction, parameters) : status;
}

kernel::NTSTATUS DriverHost::setDevicePower(io::DeviceObject* physicalDevice,
                                            io::DevicePowerState state) {
    Stack* stack = nullptr;
    // Only a started stack takes power changes; the new state is recorded only when the driver
    // succeeds.
    kernel::NTSTATUS status = expect(physicalDevice, {StackState::started}, &stack);
    if (!succeeded(status)) return status;
    status = callDriver(
        [physicalDevice, state] { return sendDevicePowerRequest(physicalDevice, state); });
    if (succeeded(status)) stack->power = state;
    return status;
}

kernel::NTSTATUS DriverHost::unload() {
    if (!m_loaded || m_driver.unload == nullptr) return kernel::STATUS_INVALID_DEVICE_REQUEST;
    if (!m_stacks.empty()) return kernel::STATUS_DEVICE_BUSY;
    bool called = false;
    return callUnload(&called);
}

kernel::NTSTATUS DriverHost::stackState(io::DeviceObject* physicalDevice, StackState* state) const {
    const Stack* stack = find(physicalDevice);
    if (stack == nullptr) return kernel::STATUS_NO_SUCH_DEVICE;
    *state = stack->state;
    return kernel::STATUS_SUCCESS;
}

io::DevicePowerState DriverHost::powerState(io::DeviceObject* physicalDevice) const {
    const Stack* stack = find(physicalDevice);
    // A device the host does not hold reports Unspecified instead of failing.
    return stack != nullptr ? stack->power : io::DevicePowerState::Unspecified;
}

std::vector<io::DeviceInterfaceEntry>
DriverHost::deviceInterfaces(io::DeviceObject* physicalDevice) const {
    return io::registeredDeviceInterfaces(physicalDevice);
}

std::vector<portcls::SubdeviceRecord>
DriverHost::subdevices(io::DeviceObject* physicalDevice) const {
    io::DeviceObject* top = startedTop(physicalDevice);
    return top != nullptr ? portcls::registeredSubdevices(top)
                          : std::vector<portcls::SubdeviceRecord>{};
}

std::vector<portcls::PhysicalConnectionRecord>
DriverHost::physicalConnections(io::DeviceObject* physicalDevice) const {
    io::DeviceObject* top = startedTop(physicalDevice);
    return top != nullptr ? portcls::registeredPhysicalConnections(top)
                          : std::vector<portcls::PhysicalConnectionRecord>{};
}

kernel::NTSTATUS DriverHost::openFilter(io::DeviceObject* physicalDevice, std::u16string_view name,
                                        portcls::FilterHandle& filter) const {
    if (find(physicalDevice) == nullptr) return kernel::STATUS_NO_SUCH_DEVICE;
    io::DeviceObject* top = startedTop(physicalDevice);
    return top != nullptr ? filter.open(top, name) : kernel::STATUS_INVALID_DEVICE_REQUEST;
}

io::DeviceObject* DriverHost::startedTop(io::DeviceObject* physicalDevice) const {
    const Stack* stack = find(physicalDevice);
    // Any state other than started, including a stopped stack, gives no top, so the queries above
    // return empty lists.
    if (stack == nullptr || stack->state != StackState::started) return nullptr;
    // The stack stays while the host has it, so the reference is not needed.
    io::DeviceObject* top = io::getAttachedDeviceReference(physicalDevice);
    io::dereferenceDevice(top);
    return top;
}

DriverHost::Stack* DriverHost::find(io::DeviceObject* physicalDevice) {
    const auto found = std::find_if(m_stacks.begin(), m_stacks.end(), [&](const Stack& stack) {
        return stack.physicalDevice == physicalDevice;
    });
    return found != m_stacks.end() ? &*found : nullptr;
}

const DriverHost::Stack* DriverHost::find(io::DeviceObject* physicalDevice) const {
    // The non-const find changes nothing, so casting away const here is only a way to share its
    // code.
    return const_cast<DriverHost*>(this)->find(physicalDevice);
}

void DriverHost::drop(io::DeviceObject* physicalDevice) {
    // The record is erased before the reference is released, so nothing in m_stacks ever points at
    // a device this host no longer references.
    std::erase_if(m_stacks,
                  [&](const Stack& stack) { return stack.physicalDevice == physicalDevice; });
    io::dereferenceDevice(physicalDevice);
}

kernel::NTSTATUS DriverHost::expect(io::DeviceObject* physicalDevice,
                                    std::initializer_list<StackState> states, Stack** stack) {
    *stack = find(physicalDevice);
    if (*stack == nullptr) return kernel::STATUS_NO_SUCH_DEVICE;
    if (std::find(states.begin(), states.end(), (*stack)->state) == states.end())
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    return kernel::STATUS_SUCCESS;
}

void DriverHost::setCallAdvance(std::function<void()> advance, int maxSteps) {
    m_callAdvance = std::move(advance);
    // With no advance set, the step bound is zeroed and callDriver falls back to its own 1 ms
    // steps.
    m_callMaxSteps = m_callAdvance ? maxSteps : 0;
}

std::size_t DriverHost::userFilesOpen(io::DeviceObject* physicalDevice) {
    std::size_t files = 0;
    // Starts at the physical device and climbs through each device attached above it.
    for (io::DeviceObject* device = physicalDevice; device != nullptr;
         device = device->attachedDevice())
        files += io::userFilesOpenOn(device);
    return files;
}

kernel::NTSTATUS DriverHost::sendPnpTo(Stack& stack, std::uint8_t minorFunction,
                                       const io::IoStackLocation::Parameters& parameters) {
    io::DeviceObject* physicalDevice = stack.physicalDevice;
    return callDriver([physicalDevice, minorFunction, parameters] {
        return sendPnpRequest(physicalDevice, minorFunction, parameters);
    });
}

kernel::NTSTATUS DriverHost::sendPnpTo(Stack& stack, std::uint8_t minorFunction, bool* sent) {
    io::DeviceObject* physicalDevice = stack.physicalDevice;
    return callDriverTried(
        [physicalDevice, minorFunction](std::atomic<bool>* reached) {
            // The `reached` flag passed along becomes `sent`, telling the caller whether the
            // driver actually received the request.
            return sendPnpRequest(physicalDevice, minorFunction, {}, reached);
        },
        sent);
}

kernel::NTSTATUS DriverHost::callUnload(bool* called) {
    const io::UnloadRoutine routine = m_driver.unload;
    const kernel::NTSTATUS status = callDriverTried(
        [this, routine](std::atomic<bool>* reached) {
            // The flag is set before the routine runs, so a routine that blocks still counts as
            // called and is not started again.
            reached->store(true);
            routine(&m_driver);
            return kernel::STATUS_SUCCESS;
        },
        called);
    // Only exact success clears the driver; a pending unload leaves it loaded.
    if (status == kernel::STATUS_SUCCESS) {
        m_loaded = false;
        m_driver = {};
    }
    return status;
}

kernel::NTSTATUS
DriverHost::callDriverTried(const std::function<kernel::NTSTATUS(std::atomic<bool>*)>& call,
                            bool* reached) {
    // If no attempt is ever made, the caller gets STATUS_INSUFFICIENT_RESOURCES with `reached`
    // false.
    kernel::NTSTATUS status = kernel::STATUS_INSUFFICIENT_RESOURCES;
    *reached = false;
    // Retries only calls that never reached the driver. For example, a first try refused before
    // reaching it is sent again, while a call that reached the driver and then failed is not.
    for (int attempt = 0; attempt < sendTries && !*reached; ++attempt) {
        // The flag outlives a call the host stops waiting for.
        const auto flag = std::make_shared<std::atomic<bool>>(false);
        // The lambda holds the shared flag, so a call still running after callDriver gives up
        // writes into live memory.
        status = callDriver([call, flag] { return call(flag.get()); });
        *reached = flag->load();
    }
    return status;
}

kernel::NTSTATUS DriverHost::callDriver(std::function<kernel::NTSTATUS()> call) {
    kernel::NTSTATUS status = kernel::STATUS_PENDING;
    if (m_callAdvance) {
        status = callOnSystemThread(m_clock, std::move(call), m_callAdvance, m_callMaxSteps);
    } else {
        // Without a set advance, each step moves the manual clock 1 ms and lets it settle; an
        // allowance of 2 s would give 2000 steps.
        constexpr kernel::Duration step = std::chrono::milliseconds(1);
        kernel::ManualClock* clock = m_clock;
        status = callOnSystemThread(
            clock, std::move(call),
            [clock, step] {
                clock->advance(step);
                clock->settle();
            },
            static_cast<int>(callAllowance / step));
    }
    // When m_hangsFail is set, a call that is still blocked after its bound becomes a failed check
    // instead of a pending status.
    if (m_hangsFail)
        kernel::check(status != kernel::STATUS_PENDING,
                      "a call into the driver still blocks past its bound of time");
    return status;
}

// The power manager's part: the request goes to the top of the device's
// stack, in the location it arrived in.
kernel::NTSTATUS DriverHost::servePowerRequest(void*, io::DeviceObject* device, io::Irp* irp) {
    // Skipping the current location lets the top of the stack see the request in the location it
    // arrived in.
    io::skipCurrentStackLocation(irp);
    // The reference to the top device is held only for the duration of the call.
    io::DeviceObject* top = io::getAttachedDeviceReference(device);
    const kernel::NTSTATUS status = io::callDriver(top, irp);
    io::dereferenceDevice(top);
    return status;
}

} // namespace ossim
