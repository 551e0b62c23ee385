/*
 * Checks, against a baseline taken before a run, that the run left nothing behind. TakeBaseline
 * records the pool allocation serial, the open user handles and the running system threads.
 * ExpectNothingLeft holds the threads and handles against that baseline, expects every other count
 * to be zero, and passes the serial to ExpectNoBlocksSince, which fails on any pool block made
 * after it. ExpectDeviceRemovedClean removes only the device and makes the same block check.
 */
#include "driver/tests/entry/leftovers.h"

#include "platform/io/device_interface.h"
#include "platform/io/user_mapping.h"
#include "platform/io/user_process.h"
#include "platform/kernel/callback_object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/adapter_device.h"
#include "platform/portcls/subdevice_access.h"
#include "sim/os/simulated_system.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace entry_test {

Baseline TakeBaseline() {
    // The values go in the order of Baseline's fields: pool serial, user handles, threads.
    return {kernel::poolAllocationSerial(), io::userHandlesOpen(), kernel::runningSystemThreads()};
}

void ExpectNoBlocksSince(std::uint64_t serial, const char* when) {
    const std::vector<kernel::PoolBlock> blocks = kernel::poolBlocksSince(serial);
    if (blocks.empty()) return;
    std::ostringstream text;
    text << blocks.size() << " pool block(s) left " << when << ":";
    // The failure names at most 12 blocks by tag and size, but its count gives all of them.
    for (std::size_t i = 0; i < blocks.size() && i < 12; ++i)
        text << " \"" << kernel::poolTagText(blocks[i].tag) << "\" (" << blocks[i].bytes << ")";
    ADD_FAILURE() << text.str();
}

void ExpectDeviceRemovedClean(ossim::SimulatedSystem& system, std::size_t threads,
                              std::uint64_t serial, const char* when) {
    // The device is removed before the counts are read, so they show only what its removal left.
    EXPECT_EQ(system.host().removeDevice(system.device()), kernel::STATUS_SUCCESS) << when;
    EXPECT_EQ(system.host().stacks(), 0u) << "device stacks " << when;
    EXPECT_EQ(kernel::runningSystemThreads(), threads) << "system threads " << when;
    EXPECT_EQ(system.bus().pendingRequests(), 0u) << "requests on the bus " << when;
    ExpectNoBlocksSince(serial, when);
}

void ExpectNothingLeft(const Baseline& before, const char* when) {
    EXPECT_EQ(kernel::runningSystemThreads(), before.threads) << "system threads " << when;
    EXPECT_EQ(kernel::callbackRegistrations(), 0u) << "callback registrations " << when;
    EXPECT_EQ(portcls::liveAdapterDevices(), 0u) << "adapter devices " << when;
    EXPECT_EQ(portcls::registeredSubdeviceCount(), 0u) << "subdevices " << when;
    EXPECT_EQ(io::enabledDeviceInterfaceCount(), 0u) << "enabled device interfaces " << when;
    EXPECT_EQ(io::userMappings(), 0u) << "user mappings " << when;
    // Handles may fall below the baseline; only more open than before fails.
    EXPECT_LE(io::userHandlesOpen(), before.userHandles) << "user handles " << when;
    ExpectNoBlocksSince(before.poolSerial, when);
}

} // namespace entry_test
