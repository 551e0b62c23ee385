// Pool requests refused in whole runs of the host on each device: the
// run's thread, the work-item worker and each system thread the run starts
// (the system's calls into the driver, the driver's own threads, the ASIO
// client's, the pin stops and the removal's). Each run ends clean, playing
// what the plain run played, or with its status, never as the user's input
// refused, and leaves nothing behind; a clean run follows each in the same
// process. Here a dense sample of the requests of every thread; the whole
// walk is the program built with -DHEADSET_LONG_TESTS=ON (label long).
#include "testkit/sanitizers.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/tests/allocation_walk.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using driverhost::walk::Device;

std::string DeviceName(const ::testing::TestParamInfo<Device>& info) {
    std::string name;
    for (char c : info.param.name)
        if (c != '-') name += c;
    return name;
}

#ifndef DRIVER_HOST_FULL_WALK
// Every request up to the 3rd of each thread (where the system's calls
// make their thread and request packet and the driver's threads their
// first blocks), then every 7th, of the run's thread and the worker no
// more than 30 (every 23rd and 12 where every access is instrumented).
constexpr driverhost::walk::Sample CiSample{3, testkit::anySanitizer ? 23u : 7u,
                                            testkit::anySanitizer ? 12u : 30u};
#else
constexpr driverhost::walk::Sample CiSample{0, 1, 0};
#endif

class HostAllocationFailure : public ::testing::TestWithParam<Device> {};

TEST_P(HostAllocationFailure, RefusedRequestsOfEveryThreadEndTheRunCleanly) {
    const testkit::TempFolder folder;
    const driverhost::walk::Tally tally =
        driverhost::walk::WalkDevice(GetParam(), CiSample, folder.path());
    std::printf("%s: %s\n", GetParam().name.c_str(), tally.Describe().c_str());
    // The walk reached the refusals that fail a run, not only quiet ones.
    EXPECT_GT(tally.ends[static_cast<int>(driverhost::walk::End::failed)], 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, HostAllocationFailure,
                         ::testing::ValuesIn(driverhost::walk::Devices()), DeviceName);

} // namespace
