// Pool requests refused where a run ends: the requests of an ASIO stop, of
// the status thread when a removal stops it, and of the removal the system
// sends. Each is refused on the thread that makes it, one run each; the
// stop or removal ends (a hang fails a kernel check), what follows it works,
// and once the system is gone nothing is left.
#include "driver/adapter/driver_entry.h"
#include "driver/common/list.h"
#include "driver/tests/entry/end_to_end_world.h"
#include "driver/tests/entry/leftovers.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "sim/os/asio_client.h"
#include "sim/os/simulated_system.h"
#include "sim/usb/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using kernel::STATUS_SUCCESS;
using namespace std::chrono_literals;

using entry_test::DeviceModel;

// A plugged system whose calls into the driver are bounded: a call that
// still blocks after two seconds of frames fails a kernel check.
struct Plugged {
    explicit Plugged(const DeviceModel& model) : system(model.describe()) {
        system.boundCalls(2s);
        EXPECT_EQ(system.load(DriverEntry), STATUS_SUCCESS);
        EXPECT_EQ(system.plug(), STATUS_SUCCESS);
    }
    ossim::SimulatedSystem system;
};

// The ASIO stop's requests, each refused in turn on the stop's own system
// thread (among them the list node the engine needs to list the client's
// record among its registered ones again, without which it frees the
// record): the stop ends, a start after it streams again, and disposing
// and closing leave nothing.
class AsioStopRefusal : public ::testing::TestWithParam<DeviceModel> {};

TEST_P(AsioStopRefusal, EachRequestOfTheStopRefusedLeavesTheClientWhole) {
    bool listNodeRefused = false;
    for (std::uint64_t request = 1;; ++request) {
        SCOPED_TRACE("the stop's request " + std::to_string(request));
        const entry_test::Baseline before = entry_test::TakeBaseline();
        bool fired = false;
        {
            Plugged plugged(GetParam());
            ossim::AsioClient client(plugged.system);
            ASSERT_EQ(client.open(), STATUS_SUCCESS);
            ASSERT_EQ(client.configure({}), STATUS_SUCCESS);
            ASSERT_EQ(client.start(), STATUS_SUCCESS);
            client.run(20ms);
            kernel::failPoolRequestOfSystemThread(kernel::systemThreadStarts() + 1, request);
            const kernel::NTSTATUS stopped = client.stop();
            fired = !kernel::poolRequestFaultPending();
            if (fired && kernel::poolRequestFaultRefusedTag() == ListNodeTag)
                listNodeRefused = true;
            kernel::clearPoolFaults();
            if (stopped != STATUS_SUCCESS) {
                ASSERT_EQ(client.stop(), STATUS_SUCCESS);
            }
            // The rings still stream: the slots hold records the engines know.
            const std::uint64_t wakes = client.wakes();
            ASSERT_EQ(client.start(), STATUS_SUCCESS);
            client.run(20ms);
            EXPECT_GT(client.wakes(), wakes);
            EXPECT_EQ(client.stop(), STATUS_SUCCESS);
            EXPECT_EQ(client.disposeBuffers(), STATUS_SUCCESS);
            EXPECT_EQ(client.close(), STATUS_SUCCESS);
            EXPECT_EQ(plugged.system.remove(), STATUS_SUCCESS);
        }
        entry_test::ExpectNothingLeft(before, "once the system is gone");
        if (!fired || ::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(listNodeRefused) << "no request of the stop was the record's list node";
}

INSTANTIATE_TEST_SUITE_P(EveryAsioModel, AsioStopRefusal,
                         ::testing::ValuesIn(entry_test::DeviceModelsWhere(
                             [](const DeviceModel& model) { return model.asio; })),
                         entry_test::ModelName);

// The first request each thread of the plug makes once the removal begins
// refused: on the status thread that is its abort of the status pipe. The
// removal ends all the same (the thread cancels its read), succeeds, and
// frees everything.
class StatusThreadRefusal : public ::testing::TestWithParam<DeviceModel> {};

TEST_P(StatusThreadRefusal, TheRemovalEndsWhenTheStatusPipeCannotBeAborted) {
    bool abortRefused = false;
    for (std::uint64_t thread = 1;; ++thread) {
        SCOPED_TRACE("the plug's system thread " + std::to_string(thread));
        const entry_test::Baseline before = entry_test::TakeBaseline();
        bool started = false;
        {
            const std::uint64_t first = kernel::systemThreadStarts() + 1;
            Plugged plugged(GetParam());
            started = first + thread - 1 <= kernel::systemThreadStarts();
            if (started) {
                kernel::failPoolRequestOfSystemThread(first + thread - 1, 1);
                EXPECT_EQ(plugged.system.remove(), STATUS_SUCCESS);
                if (!kernel::poolRequestFaultPending() &&
                    kernel::poolRequestFaultRefusedTag() == kernel::poolTag("Irp "))
                    abortRefused = true;
                kernel::clearPoolFaults();
                EXPECT_EQ(plugged.system.host().stacks(), 0u);
            }
        }
        entry_test::ExpectNothingLeft(before, "once the system is gone");
        if (!started || ::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(abortRefused) << "no thread's first request in the removal was a request packet";
}

INSTANTIATE_TEST_SUITE_P(EveryStatusPipeModel, StatusThreadRefusal,
                         ::testing::ValuesIn(entry_test::DeviceModelsWhere(
                             [](const DeviceModel& model) { return model.statusPipe; })),
                         entry_test::ModelName);

// The removal's own requests refused: those of the test's thread (where the
// system makes the threads of its calls) and those of each thread the
// removal starts (the system's calls, whose first request is the request
// packet). A removal the driver never heard of leaves the device there and
// removable; one it did hear of is done. Either way the system never drops
// a device the driver is still on.
class RemovalRefusal : public ::testing::TestWithParam<DeviceModel> {};

TEST_P(RemovalRefusal, ARemovalNeverSentLeavesTheDeviceRemovable) {
    struct Fault {
        std::uint64_t thread; // 0: the test's thread
        std::uint64_t request;
    };
    std::uint64_t refusedRemovals = 0;
    for (Fault fault{0, 1};;) {
        SCOPED_TRACE("thread " + std::to_string(fault.thread) + "'s request " +
                     std::to_string(fault.request));
        const entry_test::Baseline before = entry_test::TakeBaseline();
        bool fired = false;
        std::uint64_t threads = 0;
        {
            Plugged plugged(GetParam());
            const std::uint64_t first = kernel::systemThreadStarts() + 1;
            if (fault.thread == 0)
                kernel::failPoolRequest(fault.request);
            else
                kernel::failPoolRequestOfSystemThread(first + fault.thread - 1, fault.request);
            const kernel::NTSTATUS removed = plugged.system.remove();
            fired = !kernel::poolRequestFaultPending();
            kernel::clearPoolFaults();
            threads = kernel::systemThreadStarts() + 1 - first;
            if (removed != STATUS_SUCCESS) {
                ++refusedRemovals;
                EXPECT_EQ(plugged.system.host().stacks(), 1u) << "a device dropped unremoved";
                EXPECT_EQ(plugged.system.remove(), STATUS_SUCCESS);
            }
            EXPECT_EQ(plugged.system.host().stacks(), 0u);
        }
        entry_test::ExpectNothingLeft(before, "once the system is gone");
        if (::testing::Test::HasFailure()) return;
        if (fired) {
            ++fault.request;
        } else if (fault.thread < threads) {
            fault = {fault.thread + 1, 1};
        } else {
            break;
        }
    }
    RecordProperty("refusedRemovals", static_cast<int>(refusedRemovals));
}

INSTANTIATE_TEST_SUITE_P(
    SomeModels, RemovalRefusal,
    ::testing::ValuesIn(entry_test::DeviceModelsWhere([](const DeviceModel& model) {
        return model.name == std::string("uac1") || model.name == std::string("n3w8");
    })),
    entry_test::ModelName);

} // namespace
