// Every pool request of a whole run refused in turn, on each device: the
// run's thread, the work-item worker and each system thread the run starts
// (the system's calls into the driver, the driver's own threads, the ASIO
// client's, the pin stops and the removal's). Each run ends clean or with
// its status, never as the user's input refused, and leaves nothing behind;
// a clean run follows each in the same process.
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/allocation_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using driverhost::walk::Device;

class HostAllocationFailure : public ::testing::TestWithParam<Device> {};

TEST_P(HostAllocationFailure, FullWalk) {
    if (std::getenv("DRIVER_HOST_FULL_WALK") == nullptr)
        GTEST_SKIP() << "set DRIVER_HOST_FULL_WALK";
    const testkit::TempFolder folder;
    const driverhost::walk::Tally tally =
        driverhost::walk::WalkDevice(GetParam(), {0, 1}, folder.path());
    std::printf("%s: %s\n", GetParam().name.c_str(), tally.Describe().c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, HostAllocationFailure,
                         ::testing::ValuesIn(driverhost::walk::Devices()),
                         [](const ::testing::TestParamInfo<Device>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 if (c != '-') name += c;
                             return name;
                         });

} // namespace
