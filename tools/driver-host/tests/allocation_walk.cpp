/*
 * Drives whole host runs with one kernel pool request armed to fail, and judges how each ended and
 * what it left. Run measures the run's thread, the worker and the system threads started, arms the
 * refusal on one of them, runs, and sorts the end. WalkDevice first makes a plain run to get the
 * request counts. It then takes the sampled k of each thread through refuse, which follows any run
 * that did not end clean with a plain run that must. Tally gathers the ends, the failure statuses
 * and the counts found.
 */
#include "tools/driver-host/tests/allocation_walk.h"

#include "driver/tests/entry/leftovers.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/work_item.h"
#include "tools/driver-host/host_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace driverhost::walk {
namespace {

// Runs the routine on the work-item worker and waits for it.
template <typename Routine> void OnWorker(Routine routine) {
    // The worker gets only the address of the routine on this frame's stack, so drainWorkItems
    // must finish it before the function returns. When no item can be had, ASSERT_NE returns from
    // here and nothing runs.
    kernel::WorkItem* item = kernel::allocateWorkItem();
    ASSERT_NE(item, nullptr);
    kernel::queueWorkItem(
        *item, [](void* context) { (*static_cast<Routine*>(context))(); }, &routine);
    kernel::drainWorkItems();
    kernel::freeWorkItem(item);
}

std::uint64_t WorkerRequestCount() {
    std::uint64_t count = 0;
    // The count is read on the worker itself, while Run reads the run's count on its own thread.
    OnWorker([&count] { count = kernel::poolRequestCount(); });
    return count;
}

End EndOf(const RunResult& result) {
    // Refused is checked before the status, so a refused run that also failed counts as refused;
    // only a successful status reaches the loss check.
    if (result.refused) return End::refused;
    if (!kernel::succeeded(result.status)) return End::failed;
    return result.lostFrames() ? End::lost : End::clean;
}

} // namespace

std::vector<Device> Devices() {
    std::vector<Device> devices;
    for (const DeviceModel& model : DeviceModels()) {
        Device device{model.name, model.asio, {}};
        // Only these two models get effects; every other device runs with none.
        if (device.name == "t6l1") device.effects = {"virtualizer=on"};
        if (device.name == "q7k2") device.effects = {"reverb=on", "headphone=on"};
        devices.push_back(device);
    }
    return devices;
}

Options RunOptions(const Device& device, const std::filesystem::path& folder) {
    Options options;
    options.device = device.name;
    options.asio = device.asio;
    options.effects = device.effects;
    options.lockstep = true;
    options.seconds = shortestSeconds;
    options.out = (folder / "out.wav").string();
    options.captureOut = (folder / "capture.wav").string();
    return options;
}

std::string Refusal::Describe() const {
    std::ostringstream text;
    switch (on) {
    case On::none:
        return "no refusal";
    case On::run:
        text << "the run's request " << request;
        break;
    case On::worker:
        text << "the worker's request " << request;
        break;
    case On::system:
        text << "system thread " << thread << "'s request " << request;
        break;
    }
    return text.str();
}

const char* EndName(End end) {
    static const char* const names[] = {"clean", "failed with its status", "reported a loss",
                                        "refused"};
    // The names are indexed by the enumerator's value, so they must keep End's order.
    return names[static_cast<int>(end)];
}

Outcome Run(const Device& device, const Refusal& refusal, const std::filesystem::path& folder) {
    SCOPED_TRACE(device.name + ", " + refusal.Describe());
    const Options options = RunOptions(device, folder);
    const entry_test::Baseline before = entry_test::TakeBaseline();
    Outcome outcome;
    const std::uint64_t workerBefore = WorkerRequestCount();
    // This is the index the run's first system thread will get. Refusal thread t maps to
    // firstThread + t - 1, so thread 1 is the first one the run starts.
    const std::uint64_t firstThread = kernel::systemThreadStarts() + 1;
    if (refusal.on == Refusal::On::worker)
        OnWorker([&refusal] { kernel::failPoolRequest(refusal.request); });
    if (refusal.on == Refusal::On::system)
        kernel::failPoolRequestOfSystemThread(firstThread + refusal.thread - 1, refusal.request);
    // It is read after the other arming calls, so their requests fall outside runRequests.
    const std::uint64_t runBefore = kernel::poolRequestCount();
    if (refusal.on == Refusal::On::run) kernel::failPoolRequest(refusal.request);
    outcome.result = runDriverHost(options);
    outcome.runRequests = kernel::poolRequestCount() - runBefore;
    // A refusal that was armed and is no longer pending was used by the run. The tag is read
    // before clearPoolFaults drops any fault still armed, so no fault carries into the next run.
    outcome.fired = refusal.on != Refusal::On::none && !kernel::poolRequestFaultPending();
    outcome.refusedTag = kernel::poolRequestFaultRefusedTag();
    kernel::clearPoolFaults();
    outcome.threadsStarted = kernel::systemThreadStarts() + 1 - firstThread;
    outcome.workerRequests = WorkerRequestCount() - workerBefore;
    outcome.end = EndOf(outcome.result);
    EXPECT_EQ(outcome.result.poolBlocksLeft, 0u) << "pool blocks the run counted as left";
    EXPECT_EQ(outcome.result.threadsLeft, 0u) << "system threads the run counted as left";
    entry_test::ExpectNothingLeft(before, "once the run's system is gone");
    return outcome;
}

void Tally::Add(const Outcome& outcome) {
    ++runs;
    // Statuses are kept only for failed runs: one entry per distinct status, in order of first
    // appearance, with its number of runs.
    ++ends[static_cast<int>(outcome.end)];
    if (outcome.end != End::failed) return;
    const auto found = std::find_if(statuses.begin(), statuses.end(), [&](const auto& entry) {
        return entry.first == outcome.result.status;
    });
    if (found != statuses.end())
        ++found->second;
    else
        statuses.emplace_back(outcome.result.status, 1);
}

std::string Tally::Describe() const {
    std::ostringstream text;
    text << runs << " refused runs:";
    for (int end = 0; end < 4; ++end)
        text << (end == 0 ? " " : ", ") << ends[end] << " " << EndName(static_cast<End>(end));
    if (!statuses.empty()) {
        text << " (";
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            char status[16];
            // The buffer holds 0x, eight hex digits and the terminator.
            std::snprintf(status, sizeof status, "0x%08X",
                          static_cast<unsigned>(statuses[i].first));
            text << (i == 0 ? "" : ", ") << status << " x" << statuses[i].second;
        }
        text << ")";
    }
    text << "; requests: run's thread " << counts.run << ", worker " << counts.worker << ", "
         << counts.system.size() << " system threads [";
    for (std::size_t i = 0; i < counts.system.size(); ++i)
        text << (i == 0 ? "" : " ") << counts.system[i];
    text << "]";
    return text.str();
}

Tally WalkDevice(const Device& device, const Sample& sample, const std::filesystem::path& folder) {
    Tally tally;
    const Outcome plain = Run(device, {}, folder);
    EXPECT_EQ(plain.end, End::clean) << plain.result.failure;
    // A plain run that is not clean gives no counts to walk, so an empty tally comes back.
    if (::testing::Test::HasFailure()) return tally;
    tally.counts.run = plain.runRequests;
    tally.counts.worker = plain.workerRequests;
    // There is one zero entry per system thread the plain run started, and each is raised to the
    // last k that fired.
    tally.counts.system.assign(plain.threadsStarted, 0);

    // One refused run, then a clean one; false once the refusal no longer
    // comes or a test failed.
    const auto refuse = [&](const Refusal& refusal) {
        const Outcome outcome = Run(device, refusal, folder);
        if (::testing::Test::HasFailure() || !outcome.fired) return false;
        tally.Add(outcome);
        // A device whose effect unit its start passed over for want of
        // memory (as the driver does, quietly) has no such control: the
        // driver's own answer. Nothing else may read as a refusal.
        const bool unitPassedOver =
            !device.effects.empty() && outcome.result.failure.rfind("--effect ", 0) == 0 &&
            outcome.result.failure.find("effect control") != std::string::npos;
        EXPECT_TRUE(outcome.end != End::refused || unitPassedOver)
            << refusal.Describe() << " (a request refused for want of memory, tag \""
            << kernel::poolTagText(outcome.refusedTag.value_or(0))
            << "\") read as the user's input refused: " << outcome.result.failure;
        if (outcome.end == End::failed) {
            EXPECT_FALSE(outcome.result.failure.empty()) << refusal.Describe();
        }
        // A run that played as if nothing happened played what the plain
        // run played, never another format in silence.
        if (outcome.end == End::clean) {
            EXPECT_EQ(outcome.result.renderFormat, plain.result.renderFormat)
                << refusal.Describe() << ": another render format";
            EXPECT_EQ(outcome.result.captureFormat, plain.result.captureFormat)
                << refusal.Describe() << ": another capture format";
        }
        // A run that played clean shows the process plays; any other is
        // followed by one that must.
        if (outcome.end == End::clean) return !::testing::Test::HasFailure();
        const Outcome after = Run(device, {}, folder);
        EXPECT_EQ(after.end, End::clean)
            << "the clean run after " << refusal.Describe() << ": " << after.result.failure;
        return !::testing::Test::HasFailure();
    };
    using On = Refusal::On;
    // With dense 10 and stride 5, k takes 1 to 10, then 15, 20 and so on.
    const auto takes = [&sample](std::uint64_t k, std::uint64_t stride) {
        return k <= sample.dense || (k - sample.dense) % stride == 0;
    };
    // For the run's thread and the worker, k stops at the plain run's count, and StrideFor widens
    // the stride: dense 10, most 20 and 410 requests give a stride of 20. A refusal that did not
    // fire, with no test failure, is passed over; only a failure stops the walk.
    for (const auto& [on, count] :
         {std::pair{On::run, plain.runRequests}, std::pair{On::worker, plain.workerRequests}})
        for (std::uint64_t k = 1; k <= count; ++k)
            if (takes(k, sample.StrideFor(count)) && !refuse({on, 0, k}) &&
                ::testing::Test::HasFailure())
                return tally;
    for (std::uint64_t thread = 1; thread <= plain.threadsStarted; ++thread)
        for (std::uint64_t k = 1;; ++k) {
            if (!takes(k, sample.stride)) continue;
            if (!refuse({On::system, thread, k})) {
                if (::testing::Test::HasFailure()) return tally;
                break;
            }
            tally.counts.system[thread - 1] = k;
        }
    return tally;
}

} // namespace driverhost::walk
