/*
 * Implements the test-facing control calls on top of the shared world. Each call takes the world's
 * lock, looks up its device or interface by id and index, and reads or changes that state; an
 * unknown device or interface throws std::out_of_range. A change that could end a waiting read
 * also wakes the world's condition variable. awaitInputTaken and stepReads sleep on that same
 * condition variable with a ten-second guard. setPresent is the only call that runs test code, and
 * it does so after releasing the lock.
 */
#include "sim/hid/hidsim.h"
#include "sim/hid/sim_world.h"

#include <chrono>
#include <stdexcept>

namespace hidsim {

using detail::SimDevice;
using detail::SimInterface;
using detail::World;
using detail::world;

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs `use` on the world with its lock held.
template <typename Use> auto locked(Use use) {
    // Returns whatever `use` returns, so lookups such as path and nowMs produce their value while
    // the guard is still held; an exception thrown by `use` releases the lock on the way out.
    World& w = world();
    Lock lock(w.mutex);
    return use(w);
}

// Ids are indexes into the device list, so an id past the last added device ends up here as
// out_of_range.
SimDevice& deviceOrThrow(World& w, DeviceId id) {
    SimDevice* dev = w.device(id);
    if (!dev) throw std::out_of_range("hidsim: no such device");
    return *dev;
}

SimInterface& interfaceOrThrow(World& w, DeviceId id, std::size_t index) {
    SimInterface* iface = w.interfaceAt(id, index);
    if (!iface) throw std::out_of_range("hidsim: no such interface");
    return *iface;
}

} // namespace

DeviceDesc headsetDescription() {
    DeviceDesc desc;
    desc.vendorId = 0x04D9;
    desc.productId = 0xA29C;
    desc.releaseNumber = 0x0100;
    desc.serialNumber = L"SIM0001";
    desc.manufacturer = L"Simulated";
    desc.product = L"USB Gaming Headset";
    desc.interfaces = {
        {.number = 3, .usagePage = 0xFF01, .usage = 0x0001, .reportId = 1, .inputLength = 16},
        {.number = 4,
         .usagePage = 0x000C,
         .usage = 0x0001,
         .reportId = 0xFF,
         .featureLength = 9,
         .inputLength = 65,
         .outputLength = 65,
         .speaksCommandSet = true},
    };
    return desc;
}

// Bumping the generation is what kills the handles already open: liveDevice compares a handle's
// generation with the world's. Setting keepLog here is what starts logging at all.
void reset() {
    World& w = world();
    Lock lock(w.mutex);
    w.devices.clear();
    w.entries.clear();
    w.keepLog = true;
    w.clockMs = 0;
    ++w.generation;
    w.liveHandles = 0;
    w.opens = 0;
    w.globalError.clear();
    w.overlappingCalls = 0;
    w.presenceHandler = {};
    // Wakes every thread waiting on inputChanged so it re-checks its condition against the emptied
    // world.
    w.inputChanged.notify_all();
}

DeviceId addDevice(const DeviceDesc& desc, const HeadsetState& state) {
    World& w = world();
    Lock lock(w.mutex);
    auto dev = std::make_unique<SimDevice>();
    // The id is the device's index in `devices`, so ids count 0, 1, 2 from each reset and device()
    // finds them by plain indexing.
    dev->id = static_cast<DeviceId>(w.devices.size());
    dev->desc = desc;
    dev->firmware.setState(state);
    for (const InterfaceDesc& iface : desc.interfaces) {
        SimInterface sim;
        sim.desc = iface;
        // Paths stay unique across resets, as a new device node would be.
        sim.path = "simhid:" + std::to_string(w.generation) + ":" + std::to_string(dev->id) + ":" +
                   std::to_string(iface.number);
        // Interfaces keep the order of desc.interfaces, so interfaceIndex 0 is the first entry;
        // after the first reset, for example, the first headset's main interface gets the path
        // simhid:1:0:4.
        dev->interfaces.push_back(std::move(sim));
    }
    w.devices.push_back(std::move(dev));
    return w.devices.back()->id;
}

DeviceId addHeadset(const HeadsetState& state) { return addDevice(headsetDescription(), state); }

void setPresent(DeviceId device, bool present) {
    PresenceHandler handler;
    const std::size_t interfaces = locked([&](World& w) -> std::size_t {
        SimDevice& dev = deviceOrThrow(w, device);
        // Removals grow only on a true-to-false change, so two removals in a row count as one, and
        // handles opened between them are not affected twice.
        const bool changed = dev.present != present;
        if (dev.present && !present) ++dev.removals;
        dev.present = present;
        // Wakes waiting reads even when nothing changed, which costs only a re-check.
        w.inputChanged.notify_all();
        if (!changed) return 0;
        handler = w.presenceHandler;
        return dev.interfaces.size();
    });
    // The handler was copied under the lock and is called here after the lock is released, so it
    // may call hidsim or hidapi itself, as the enumeration test's handler does, without
    // deadlocking.
    if (!handler) return;
    for (std::size_t i = 0; i < interfaces; ++i) handler(device, i, present);
}

void setPresenceHandler(PresenceHandler handler) {
    locked([&](World& w) { w.presenceHandler = std::move(handler); });
}

std::string path(DeviceId device, std::size_t interfaceIndex) {
    return locked([&](World& w) { return interfaceOrThrow(w, device, interfaceIndex).path; });
}

void pushInput(DeviceId device, std::size_t interfaceIndex, std::vector<std::uint8_t> report) {
    locked([&](World& w) {
        interfaceOrThrow(w, device, interfaceIndex).input.push_back(std::move(report));
        w.inputChanged.notify_all();
    });
}

void pressButton(DeviceId device, std::uint8_t code) {
    std::vector<std::uint8_t> report(16, 0);
    report[0] = 1;
    report[1] = code;
    pushInput(device, kButtonInterface, std::move(report));
}

std::size_t pendingInput(DeviceId device, std::size_t interfaceIndex) {
    return locked(
        [&](World& w) { return interfaceOrThrow(w, device, interfaceIndex).input.size(); });
}

bool awaitInputTaken(DeviceId device, std::size_t interfaceIndex) {
    World& w = world();
    std::unique_lock<std::mutex> lock(w.mutex);
    // With a predicate, wait_for checks the queue before sleeping, so an already empty queue
    // returns true at once; the check re-runs under the lock on each notify and throws out of the
    // wait if the interface is gone.
    return w.inputChanged.wait_for(lock, std::chrono::seconds(10), [&] {
        return interfaceOrThrow(w, device, interfaceIndex).input.empty();
    });
}

HeadsetState state(DeviceId device) {
    return locked([&](World& w) { return deviceOrThrow(w, device).firmware.state(); });
}

void setState(DeviceId device, const HeadsetState& state) {
    locked([&](World& w) { deviceOrThrow(w, device).firmware.setState(state); });
}

void setOpenFails(DeviceId device, std::size_t interfaceIndex, bool fails) {
    locked([&](World& w) { interfaceOrThrow(w, device, interfaceIndex).openFails = fails; });
}

void setReadFails(DeviceId device, std::size_t interfaceIndex, bool fails) {
    locked([&](World& w) { interfaceOrThrow(w, device, interfaceIndex).readFails = fails; });
}

void setSteppedReads(DeviceId device, std::size_t interfaceIndex, bool stepped) {
    locked([&](World& w) {
        interfaceOrThrow(w, device, interfaceIndex).steppedReads = stepped;
        w.inputChanged.notify_all();
    });
}

bool stepReads(unsigned ms) {
    World& w = world();
    std::unique_lock<std::mutex> lock(w.mutex);
    // Only the latest deadline (the multiset's largest) has to lie ahead of the clock, because a
    // read whose deadline the clock has already passed is on its way out and must not count as
    // waiting.
    const bool waiting = w.inputChanged.wait_for(lock, std::chrono::seconds(10), [&] {
        return !w.steppedDeadlines.empty() && *w.steppedDeadlines.rbegin() > w.clockMs;
    });
    if (!waiting) return false;
    // In the stepped-read test, with a deadline of 100 and the clock at 80, a step of 40 puts the
    // clock at 120 and the notify lets that read end with 0.
    w.clockMs += ms;
    w.inputChanged.notify_all();
    return true;
}

void failWrite(DeviceId device, unsigned nth) {
    // As the write test shows, failWrite(dev, 2) lets the next write through and fails the one
    // after it.
    locked([&](World& w) { deviceOrThrow(w, device).writesUntilFailure = nth; });
}

void setFeatureGetFails(DeviceId device, bool fails) {
    locked([&](World& w) { deviceOrThrow(w, device).featureGetFails = fails; });
}

void setNoInput(DeviceId device, bool silent) {
    locked([&](World& w) {
        deviceOrThrow(w, device).silent = silent;
        w.inputChanged.notify_all();
    });
}

std::vector<LogEntry> log() {
    return locked([&](World& w) { return w.entries; });
}

void clearLog() {
    locked([&](World& w) { w.entries.clear(); });
}

void keepLog(bool keep) {
    locked([&](World& w) {
        w.keepLog = keep;
        // Clearing at switch-off means entries made earlier never come back when logging is turned
        // on again.
        if (!keep) w.entries.clear();
    });
}

std::uint64_t nowMs() {
    return locked([&](World& w) { return w.clockMs; });
}

int openHandles() {
    return locked([&](World& w) { return w.liveHandles; });
}

int openCount() {
    return locked([&](World& w) { return w.opens; });
}

// Reads the atomic without the lock, so this call never waits behind a hidapi call in progress.
int overlappingProcessWideCalls() { return world().overlappingCalls.load(); }

void sleepMs(unsigned ms) {
    World& w = world();
    Lock lock(w.mutex);
    if (w.keepLog) {
        LogEntry entry;
        // The entry carries the clock from before the pause: sleeps of 8 then 32 are logged at 0
        // and 8 and leave the clock at 40. The clock moves even while the log is off.
        entry.atMs = w.clockMs;
        entry.op = Op::Delay;
        entry.durationMs = static_cast<int>(ms);
        w.entries.push_back(std::move(entry));
    }
    w.clockMs += ms;
}

std::optional<InterfaceDesc> describe(const std::string& path) {
    World& w = world();
    Lock lock(w.mutex);
    // findPath searches every device, present or not, so the path of a removed device still
    // reports its lengths.
    if (SimInterface* iface = w.findPath(path, nullptr)) return iface->desc;
    return std::nullopt;
}

} // namespace hidsim
