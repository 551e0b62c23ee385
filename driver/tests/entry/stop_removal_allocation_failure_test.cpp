// Pool requests refused where a run ends, one run each on a plugged system
// of its own: each request of an ASIO stop, and each request of a removal,
// on the test's thread (where the system makes the threads of its calls),
// on the threads of the plug it stops (the status thread's abort of its
// pipe among them) and on those it starts (the system's calls, whose first
// request is the request packet). The stop or removal ends (a call still
// blocked after two seconds of frames fails a kernel check), what follows it
// works, and once the system is gone nothing is left.
#include "driver/adapter/driver_entry.h"
#include "driver/common/list.h"
#include "driver/tests/entry/device_models.h"
#include "driver/tests/entry/leftovers.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "sim/os/asio_client.h"
#include "sim/os/simulated_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using entry_test::DeviceModel;
using kernel::STATUS_SUCCESS;
using namespace std::chrono_literals;

// The request-th pool request of a thread: 0 the test's own, k the k-th
// system thread from `first` on.
struct Refusal {
    std::uint64_t thread;
    std::uint64_t request;
    std::uint64_t first = kernel::systemThreadStarts() + 1;

    void Arm() const {
        if (thread == 0)
            kernel::failPoolRequest(request);
        else
            kernel::failPoolRequestOfSystemThread(first + thread - 1, request);
    }
    // Whether it came and what it refused; taken back.
    bool Came(kernel::PoolTag* tag) const {
        const bool came = !kernel::poolRequestFaultPending();
        *tag = kernel::poolRequestFaultRefusedTag().value_or(0);
        kernel::clearPoolFaults();
        return came;
    }
};

// `act` on a plugged system of its own for each refusal in turn, every
// request of each thread from `thread` on up to the last `act` says its run
// started; each run's refusal counts its threads from the plug's first.
// `act` arms it, and gives the tag it refused (0 when it did not come) and
// the threads started.
template <typename Act> void Walk(const DeviceModel& model, std::uint64_t thread, Act act) {
    for (Refusal refusal{thread, 1};;) {
        SCOPED_TRACE("thread " + std::to_string(refusal.thread) + "'s request " +
                     std::to_string(refusal.request));
        const entry_test::Baseline before = entry_test::TakeBaseline();
        kernel::PoolTag tag = 0;
        std::uint64_t threads = 0;
        {
            ossim::SimulatedSystem system(model.describe());
            system.boundCalls(2s);
            EXPECT_EQ(system.load(DriverEntry), STATUS_SUCCESS);
            refusal.first = kernel::systemThreadStarts() + 1;
            EXPECT_EQ(system.plug(), STATUS_SUCCESS);
            threads = act(system, refusal, &tag);
        }
        entry_test::ExpectNothingLeft(before, "once the system is gone");
        if (::testing::Test::HasFailure()) return;
        if (tag != 0)
            ++refusal.request;
        else if (refusal.thread < threads)
            refusal = {refusal.thread + 1, 1};
        else
            return;
    }
}

class AsioStopRefusal : public ::testing::TestWithParam<DeviceModel> {};

// Each request of the ASIO stop's own system thread, among them the list
// node the engine needs to list the client's record among its registered
// ones again, without which it frees the record: the stop ends, a start
// after it streams again (the slots hold records the engines know), and
// disposing and closing leave nothing.
TEST_P(AsioStopRefusal, EachRequestOfTheStopRefusedLeavesTheClientWhole) {
    bool listNodeRefused = false;
    Walk(GetParam(), 1, [&](ossim::SimulatedSystem& system, Refusal refusal, kernel::PoolTag* tag) {
        ossim::AsioClient client(system);
        EXPECT_EQ(client.open(), STATUS_SUCCESS);
        EXPECT_EQ(client.configure({}), STATUS_SUCCESS);
        EXPECT_EQ(client.start(), STATUS_SUCCESS);
        client.run(20ms);
        refusal.first = kernel::systemThreadStarts() + 1;
        refusal.Arm();
        const kernel::NTSTATUS stopped = client.stop();
        listNodeRefused |= refusal.Came(tag) && *tag == ListNodeTag;
        if (stopped != STATUS_SUCCESS) {
            EXPECT_EQ(client.stop(), STATUS_SUCCESS);
        }
        const std::uint64_t wakes = client.wakes();
        EXPECT_EQ(client.start(), STATUS_SUCCESS);
        client.run(20ms);
        EXPECT_GT(client.wakes(), wakes);
        EXPECT_EQ(client.stop(), STATUS_SUCCESS);
        EXPECT_EQ(client.disposeBuffers(), STATUS_SUCCESS);
        EXPECT_EQ(client.close(), STATUS_SUCCESS);
        EXPECT_EQ(system.remove(), STATUS_SUCCESS);
        return std::uint64_t{1};
    });
    EXPECT_TRUE(listNodeRefused) << "no request of the stop was the list node";
}

INSTANTIATE_TEST_SUITE_P(EveryAsioModel, AsioStopRefusal,
                         ::testing::ValuesIn(entry_test::DeviceModelsWhere(
                             [](const DeviceModel& model) { return model.asio; })),
                         entry_test::ModelName);

class RemovalRefusal : public ::testing::TestWithParam<DeviceModel> {};

// A removal the driver never heard of leaves the device there and removable
// (the system sends it again as many times as it may first); one it did hear
// of is done, even when the status thread cannot abort its pipe (it cancels
// its read). The system never drops a device the driver is still on.
TEST_P(RemovalRefusal, EachRequestOfTheRemovalRefusedEndsItOrLeavesTheDeviceRemovable) {
    bool abortRefused = false;
    Walk(GetParam(), 0, [&](ossim::SimulatedSystem& system, Refusal refusal, kernel::PoolTag* tag) {
        const std::uint64_t plugThreads = kernel::systemThreadStarts() + 1 - refusal.first;
        refusal.Arm();
        const kernel::NTSTATUS removed = system.remove();
        abortRefused |= refusal.Came(tag) && *tag == kernel::poolTag("Irp ") &&
                        refusal.thread != 0 && refusal.thread <= plugThreads;
        if (removed != STATUS_SUCCESS) {
            EXPECT_EQ(system.host().stacks(), 1u) << "a device dropped unremoved";
            EXPECT_EQ(system.remove(), STATUS_SUCCESS);
        }
        EXPECT_EQ(system.host().stacks(), 0u);
        return kernel::systemThreadStarts() + 1 - refusal.first;
    });
    EXPECT_TRUE(abortRefused || !GetParam().statusPipe)
        << "no request packet of the plug's threads";
}

INSTANTIATE_TEST_SUITE_P(EveryModel, RemovalRefusal, ::testing::ValuesIn(entry_test::DeviceModels),
                         entry_test::ModelName);

} // namespace
