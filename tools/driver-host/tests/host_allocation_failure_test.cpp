// Pool requests refused in whole runs of the host on each device: the
// run's own path (load, plug, the effects on where the device has them,
// the render pin or the ASIO rings, the capture pin, 0.1 s in lockstep,
// removal, unload) with the k-th request of one thread refused: the run's
// thread, the work-item worker or the t-th system thread the run starts
// (the system's calls into the driver, the driver's own threads, the ASIO
// client's, the pin stops and the removal's). Each run ends clean, playing
// what the plain run played, or with its status, never as the user's input
// refused, and leaves nothing behind; a clean run follows each in the same
// process. Here a dense sample of the requests of every thread; the whole
// walk is the program built with -DHEADSET_LONG_TESTS=ON (label long).
#include "driver/tests/entry/leftovers.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/work_item.h"
#include "testkit/sanitizers.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driverhost::RunResult;

// The run's options on a device, its files in the folder: through the ASIO
// rings where it serves ASIO, with its effects on where it has them.
driverhost::Options RunOptions(const std::string& device, const std::filesystem::path& folder) {
    driverhost::Options options;
    options.device = device;
    for (const driverhost::DeviceModel& model : driverhost::DeviceModels())
        options.asio = options.asio || (device == model.name && model.asio);
    if (device == "t6l1") options.effects = {"virtualizer=on"};
    if (device == "q7k2") options.effects = {"reverb=on", "headphone=on"};
    options.lockstep = true;
    options.seconds = driverhost::shortestSeconds;
    options.out = (folder / "out.wav").string();
    options.captureOut = (folder / "capture.wav").string();
    return options;
}

// Whose request is refused: none, the run's thread, the work-item worker,
// or the run's `thread`-th system thread (1 = the first it starts).
struct Refusal {
    enum class On { none, run, worker, system };
    On on = On::none;
    std::uint64_t thread = 0;
    std::uint64_t request = 0;
    std::string Describe() const {
        if (on == On::none) return "no refusal";
        const std::string k = "request " + std::to_string(request);
        if (on == On::run) return "the run's " + k;
        if (on == On::worker) return "the worker's " + k;
        return "system thread " + std::to_string(thread) + "'s " + k;
    }
};

// How a run ended.
enum class End {
    clean,   // played, nothing lost: as if nothing had happened
    failed,  // failed with its status, naming what failed
    lost,    // played, and reported the frames it lost
    refused, // read as the user's input refused (never for want of memory)
};
constexpr const char* endNames[] = {"clean", "failed with its status", "reported a loss",
                                    "refused"};

struct Outcome {
    bool fired = false; // the refusal came
    std::optional<kernel::PoolTag> refusedTag;
    RunResult result;
    End end = End::clean;
    // The requests of the run's thread and the worker, and the system
    // threads the run started.
    std::uint64_t runRequests = 0;
    std::uint64_t workerRequests = 0;
    std::uint64_t threadsStarted = 0;
};

// Runs the routine on the work-item worker and waits for it.
template <typename Routine> void OnWorker(Routine routine) {
    kernel::WorkItem* item = kernel::allocateWorkItem();
    ASSERT_NE(item, nullptr);
    kernel::queueWorkItem(
        *item, [](void* context) { (*static_cast<Routine*>(context))(); }, &routine);
    kernel::drainWorkItems();
    kernel::freeWorkItem(item);
}

std::uint64_t WorkerRequestCount() {
    std::uint64_t count = 0;
    OnWorker([&count] { count = kernel::poolRequestCount(); });
    return count;
}

// One run with the refusal armed; a test failure for anything it left
// behind (threads, registrations, devices, interfaces, mappings, handles,
// pool blocks) once its system is gone.
Outcome RunWith(const driverhost::Options& options, const Refusal& refusal) {
    SCOPED_TRACE(options.device + ", " + refusal.Describe());
    const entry_test::Baseline before = entry_test::TakeBaseline();
    Outcome outcome;
    const std::uint64_t workerBefore = WorkerRequestCount();
    const std::uint64_t firstThread = kernel::systemThreadStarts() + 1;
    if (refusal.on == Refusal::On::worker)
        OnWorker([&refusal] { kernel::failPoolRequest(refusal.request); });
    if (refusal.on == Refusal::On::system)
        kernel::failPoolRequestOfSystemThread(firstThread + refusal.thread - 1, refusal.request);
    const std::uint64_t runBefore = kernel::poolRequestCount();
    if (refusal.on == Refusal::On::run) kernel::failPoolRequest(refusal.request);
    outcome.result = driverhost::runDriverHost(options);
    outcome.runRequests = kernel::poolRequestCount() - runBefore;
    outcome.fired = refusal.on != Refusal::On::none && !kernel::poolRequestFaultPending();
    outcome.refusedTag = kernel::poolRequestFaultRefusedTag();
    kernel::clearPoolFaults();
    outcome.threadsStarted = kernel::systemThreadStarts() + 1 - firstThread;
    outcome.workerRequests = WorkerRequestCount() - workerBefore;
    const RunResult& result = outcome.result;
    outcome.end = result.refused                      ? End::refused
                  : !kernel::succeeded(result.status) ? End::failed
                  : result.lostFrames()               ? End::lost
                                                      : End::clean;
    EXPECT_EQ(result.poolBlocksLeft, 0u) << "pool blocks the run counted as left";
    EXPECT_EQ(result.threadsLeft, 0u) << "system threads the run counted as left";
    entry_test::ExpectNothingLeft(before, "once the run's system is gone");
    return outcome;
}

// The k of a thread to refuse: every one up to `dense`, then every
// `stride`-th (a stride of 1: all of them); of the run's thread and the
// worker no more than about `most` (0: no bound), the stride widened.
struct Sample {
    std::uint64_t dense = 0;
    std::uint64_t stride = 1;
    std::uint64_t most = 0;
    bool Takes(std::uint64_t k, std::uint64_t count) const {
        const std::uint64_t widened = most == 0 || count <= dense
                                          ? stride
                                          : std::max(stride, (count - dense + most - 1) / most);
        return k <= dense || (k - dense) % widened == 0;
    }
};

#ifndef DRIVER_HOST_FULL_WALK
// Every request up to the 3rd of each thread (where the system's calls
// make their thread and request packet and the driver's threads their
// first blocks), then every 7th, of the run's thread and the worker no
// more than 30 (every 23rd and 12 where every access is instrumented).
constexpr Sample CiSample{3, testkit::anySanitizer ? 23u : 7u, testkit::anySanitizer ? 12u : 30u};
#else
constexpr Sample CiSample{0, 1, 0};
#endif

class HostAllocationFailure : public ::testing::TestWithParam<std::string> {};

// Walks the sample of every thread kind of the device's run: the run's
// thread and the worker up to their plain run's counts, each system thread
// until its refusal no longer comes (the last k taken is its count when
// the stride is 1). After each refused run a clean run in the same process
// must play; a run that ends refused, or a clean run that does not play,
// is a test failure. Stops at the first test failure. One line tells the
// runs by how they ended, the failures by status, and the requests found
// on each thread (of each system thread in the order they start).
TEST_P(HostAllocationFailure, RefusedRequestsOfEveryThreadEndTheRunCleanly) {
    const testkit::TempFolder folder;
    const driverhost::Options options = RunOptions(GetParam(), folder.path());
    const Outcome plain = RunWith(options, {});
    ASSERT_TRUE(plain.end == End::clean && !HasFailure()) << plain.result.failure;
    std::uint64_t runs = 0, ends[4] = {};
    std::map<kernel::NTSTATUS, std::uint64_t> statuses;
    std::vector<std::uint64_t> systemRequests(plain.threadsStarted, 0);
    // One refused run, then a clean one; false once the refusal no longer
    // comes or a test failed.
    const auto refuse = [&](const Refusal& refusal) {
        const Outcome outcome = RunWith(options, refusal);
        if (HasFailure() || !outcome.fired) return false;
        ++runs;
        ++ends[static_cast<int>(outcome.end)];
        if (outcome.end == End::failed) ++statuses[outcome.result.status];
        // A device whose effect unit its start passed over for want of
        // memory (as the driver does, quietly) has no such control: the
        // driver's own answer. Nothing else may read as a refusal.
        const bool unitPassedOver =
            !options.effects.empty() && outcome.result.failure.rfind("--effect ", 0) == 0 &&
            outcome.result.failure.find("effect control") != std::string::npos;
        EXPECT_TRUE(outcome.end != End::refused || unitPassedOver)
            << refusal.Describe() << " (a request refused for want of memory, tag \""
            << kernel::poolTagText(outcome.refusedTag.value_or(0))
            << "\") read as the user's input refused: " << outcome.result.failure;
        if (outcome.end == End::failed) {
            EXPECT_FALSE(outcome.result.failure.empty()) << refusal.Describe();
        }
        // A run that played as if nothing happened played what the plain
        // run played, never another format in silence; it shows the
        // process plays, and any other run is followed by one that must.
        if (outcome.end == End::clean) {
            EXPECT_EQ(outcome.result.renderFormat, plain.result.renderFormat)
                << refusal.Describe() << ": another render format";
            EXPECT_EQ(outcome.result.captureFormat, plain.result.captureFormat)
                << refusal.Describe() << ": another capture format";
            return !HasFailure();
        }
        const Outcome after = RunWith(options, {});
        EXPECT_EQ(after.end, End::clean)
            << "the clean run after " << refusal.Describe() << ": " << after.result.failure;
        return !HasFailure();
    };
    using On = Refusal::On;
    for (const auto& [on, count] :
         {std::pair{On::run, plain.runRequests}, std::pair{On::worker, plain.workerRequests}})
        for (std::uint64_t k = 1; k <= count; ++k)
            if (CiSample.Takes(k, count) && !refuse({on, 0, k})) {
                ASSERT_FALSE(HasFailure());
            }
    for (std::uint64_t thread = 1; thread <= plain.threadsStarted; ++thread) {
        for (std::uint64_t k = 1; !CiSample.Takes(k, 0) || refuse({On::system, thread, k}); ++k)
            if (CiSample.Takes(k, 0)) systemRequests[thread - 1] = k;
        ASSERT_FALSE(HasFailure());
    }

    std::ostringstream line;
    line << options.device << ": " << runs << " refused runs:";
    for (int end = 0; end < 4; ++end) line << ' ' << ends[end] << ' ' << endNames[end] << ',';
    for (const auto& [status, count] : statuses)
        line << " 0x" << std::hex << static_cast<unsigned>(status) << std::dec << " x" << count
             << ',';
    line << " requests: run's thread " << plain.runRequests << ", worker " << plain.workerRequests
         << ", system threads";
    for (const std::uint64_t count : systemRequests) line << ' ' << count;
    std::printf("%s\n", line.str().c_str());
    // The walk reached the refusals that fail a run, not only quiet ones.
    EXPECT_GT(ends[static_cast<int>(End::failed)], 0u);
}

std::vector<std::string> DeviceNames() {
    std::vector<std::string> names;
    for (const driverhost::DeviceModel& model : driverhost::DeviceModels())
        names.push_back(model.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, HostAllocationFailure, ::testing::ValuesIn(DeviceNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
