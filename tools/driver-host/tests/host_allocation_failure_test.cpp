// Pool requests refused in whole runs of the host on each device, alone or
// with a second in what the first set going: each run ends in time, clean
// (or a degradation named) or with its status, never as the user's input
// refused, and leaves nothing; a plain run after it saves what two plain
// runs save. Here a dense sample; the whole walk with -DHEADSET_LONG_TESTS=ON.
#include "driver/tests/entry/leftovers.h"
#include "platform/io/registry.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/work_item.h"
#include "testkit/hang_watchdog.h"
#include "testkit/sanitizers.h"
#include "testkit/temp_folder.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/output_files.h"
#include "tools/driver-host/run_interruption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driverhost::RunResult;

// The run's options on a device, its files and system root in the folder:
// through the ASIO rings and with its effects on where it has them.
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
    std::filesystem::create_directories(folder / "root");
    options.systemRoot = (folder / "root").string();
    return options;
}

// One counted refusal: none, of the run's thread, of the work-item worker,
// or of the run's `thread`-th system thread (1 = the first it starts).
struct Fault {
    enum class On { none, run, worker, system };
    On on = On::none;
    std::uint64_t thread = 0;
    std::uint64_t request = 0;
    std::string Describe() const {
        const std::string k = "request " + std::to_string(request);
        if (on == On::run) return "the run's " + k;
        if (on == On::worker) return "the worker's " + k;
        return "system thread " + std::to_string(thread) + "'s " + k;
    }
};
using On = Fault::On;

// What a run meets: a refusal, then maybe a second counted from the first's;
// or a SIGINT at a frame, the refusals counted from it; or refusals at random.
struct Refusal {
    Fault first{};
    Fault then{};
    std::optional<std::uint64_t> sigintAtFrame{};
    std::uint32_t randomSeed = 0;
    std::uint32_t randomOneIn = 0;
    std::string Describe() const {
        if (randomOneIn != 0)
            return "1 in " + std::to_string(randomOneIn) + " refused, seed " +
                   std::to_string(randomSeed);
        std::string text = sigintAtFrame
                               ? "SIGINT at frame " + std::to_string(*sigintAtFrame) + ", then "
                               : std::string();
        if (first.on == On::none) return text + "no refusal";
        text += first.Describe();
        if (then.on != On::none) text += ", then " + then.Describe();
        return text;
    }
};

// How a run ended.
enum class End {
    clean,   // played, nothing lost: the plain run or a named degradation
    failed,  // failed with its status, naming what failed
    lost,    // played, and reported the frames it lost
    refused, // read as the user's input refused (never for want of memory)
};
constexpr const char* endNames[] = {"clean", "failed with its status", "reported a loss",
                                    "refused"};

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Outcome {
    bool fired = false; // the refusals came
    std::optional<kernel::PoolTag> refusedTag;
    RunResult result;
    End end = End::clean;
    std::uint64_t runRequests = 0, workerRequests = 0, threadsStarted = 0;
    std::string out, captured, settings; // the files and settings it left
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

// Arms the fault, its system threads counted from `firstThread`; `then`:
// counted once the fault armed before it fired.
void Arm(const Fault& fault, std::uint64_t firstThread, bool then) {
    const std::uint64_t thread = firstThread + fault.thread - 1;
    const auto armHere = [&fault, then] {
        then ? kernel::thenFailPoolRequest(fault.request) : kernel::failPoolRequest(fault.request);
    };
    if (fault.on == On::run) armHere();
    if (fault.on == On::worker) OnWorker(armHere);
    if (fault.on == On::system)
        then ? kernel::thenFailPoolRequestOfSystemThread(thread, fault.request)
             : kernel::failPoolRequestOfSystemThread(thread, fault.request);
}

// A run ends within this, or the program ends naming it: far above the
// longest run (under a sanitizer), so only a hang reaches it.
constexpr std::chrono::seconds runPatience{120};

// One run with the refusal armed, in the system root the run before left;
// a test failure for anything it left behind once its system is gone.
Outcome RunWith(const driverhost::Options& options, const Refusal& refusal) {
    SCOPED_TRACE(options.device + ", " + refusal.Describe());
    const testkit::HangWatchdog watchdog(
        "the run on " + options.device + " with " + refusal.Describe(), runPatience);
    const entry_test::Baseline before = entry_test::TakeBaseline();
    Outcome outcome;
    const std::uint64_t workerBefore = WorkerRequestCount();
    const std::uint64_t firstThread = kernel::systemThreadStarts() + 1;
    // Taken for every run: a signal a run before noted is forgotten.
    const driverhost::InterruptionSignals signals;
    driverhost::RunHooks hooks;
    if (refusal.sigintAtFrame) {
        hooks.atFrame = *refusal.sigintAtFrame;
        hooks.onFrame = [&refusal] {
            std::raise(SIGINT);
            const std::uint64_t signalled = kernel::systemThreadStarts() + 1;
            Arm(refusal.first, signalled, false);
            Arm(refusal.then, signalled, true);
        };
    } else if (refusal.first.on != On::run) {
        Arm(refusal.first, firstThread, false);
    }
    if (refusal.randomOneIn != 0)
        kernel::failPoolRequestsAtRandom(refusal.randomSeed, refusal.randomOneIn);
    const std::uint64_t runBefore = kernel::poolRequestCount();
    if (refusal.first.on == On::run && !refusal.sigintAtFrame) Arm(refusal.first, 0, false);
    if (!refusal.sigintAtFrame) Arm(refusal.then, firstThread, true);
    {
        // As a process of its own: the registry it starts with is its file's.
        const io::Registry registry;
        outcome.result = driverhost::runDriverHost(options, std::nullopt, hooks);
    }
    outcome.runRequests = kernel::poolRequestCount() - runBefore;
    outcome.fired = refusal.randomOneIn != 0 ||
                    (refusal.first.on != On::none && !kernel::poolRequestFaultPending());
    outcome.refusedTag = kernel::poolRequestFaultRefusedTag();
    kernel::clearPoolFaults();
    outcome.threadsStarted = kernel::systemThreadStarts() + 1 - firstThread;
    outcome.workerRequests = WorkerRequestCount() - workerBefore;
    const RunResult& result = outcome.result;
    outcome.end = result.refused                      ? End::refused
                  : !kernel::succeeded(result.status) ? End::failed
                  : result.lostFrames()               ? End::lost
                                                      : End::clean;
    outcome.out = FileBytes(options.out);
    outcome.captured = FileBytes(options.captureOut);
    outcome.settings =
        FileBytes(std::filesystem::path(options.systemRoot) / driverhost::registryFileName);
    EXPECT_EQ(result.poolBlocksLeft, 0u) << "pool blocks the run counted as left";
    EXPECT_EQ(result.threadsLeft, 0u) << "system threads the run counted as left";
    entry_test::ExpectNothingLeft(before, "once the run's system is gone");
    return outcome;
}

// The run from a system root no run has saved to yet.
Outcome RunFresh(const driverhost::Options& options, const Refusal& refusal) {
    std::filesystem::remove(std::filesystem::path(options.systemRoot) /
                            driverhost::registryFileName);
    return RunWith(options, refusal);
}

// The limiter's delay: a start short of the memory for it plays without.
constexpr std::int64_t limiterFrames = 256;

// The device's own changes, with when they came or only what they were.
std::string ChangesText(const RunResult& result, bool when = true) {
    std::string text;
    for (const auto& change : result.deviceChanges)
        text += (when ? std::to_string(change.seconds) + " " : std::string()) + change.what + ";";
    return text;
}

// A run that ended well against the plain run: the same (empty), a
// degradation the device's rules allow by name, or "another run: " and what.
std::string Degradation(const std::string& device, const Outcome& plain, const Outcome& run) {
    const RunResult& a = plain.result;
    const RunResult& b = run.result;
    if (a.renderFormat != b.renderFormat) return "another run: another render format";
    if (a.captureFormat != b.captureFormat) return "another run: another capture format";
    const bool renderSame = plain.out == run.out && a.sineLevels == b.sineLevels;
    const bool captureSame = plain.captured == run.captured;
    const bool delaySame = a.delayFrames == b.delayFrames && a.inFlightFrames == b.inFlightFrames;
    const bool changesSame = ChangesText(a) == ChangesText(b);
    if (renderSame && captureSame && delaySame && changesSame) return {};
    // The limiter left out: the signal (and the device's changes) its delay earlier.
    if (captureSame && ChangesText(a, false) == ChangesText(b, false) &&
        b.delayFrames == a.delayFrames - limiterFrames)
        return "no limiter";
    // A level or mute request lost: one side plays another level, in time.
    if (delaySame && changesSame && renderSame != captureSame) return "a lost SET_CUR";
    // The N3W8's worker short of memory: its level cut late or missed.
    if (device == "n3w8" && delaySame && captureSame && !changesSame)
        return "the N3W8 worker's cut missed";
    return std::string("another run:") + (plain.out != run.out ? " render bytes" : "") +
           (captureSame ? "" : " capture bytes") + (a.sineLevels != b.sineLevels ? " levels" : "") +
           (delaySame ? "" : " delay " + std::to_string(b.delayFrames)) +
           (changesSame ? "" : " device changes [" + ChangesText(b) + "]");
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
// Every request up to the 3rd of each thread (its first blocks), then every
// 7th; of the run's thread and the worker at most 30 (23rd and 12 sanitized).
constexpr Sample CiSample{3, testkit::anySanitizer ? 23u : 7u, testkit::anySanitizer ? 12u : 30u};
// Pairs: the first at the run's thread's last requests (the pins' steps,
// stops and closes, the removal, the unload) and at each system thread's
// first; the second at the first of each thread after it.
constexpr std::uint64_t firstsFromEnd = 10;
constexpr std::uint64_t firstsPerThread = 1;
constexpr std::uint64_t secondsPerThread = 2;
#else
constexpr Sample CiSample{0, 1, 0};
constexpr std::uint64_t firstsFromEnd = 40;
constexpr std::uint64_t firstsPerThread = 1000000;
constexpr std::uint64_t secondsPerThread = 3;
#endif

// A walk's runs by how they ended, degradations by name, failures by status.
struct Tally {
    std::uint64_t runs = 0;
    std::uint64_t ends[4] = {};
    std::map<std::string, std::uint64_t> degradations;
    std::map<kernel::NTSTATUS, std::uint64_t> statuses;
    void Count(const Outcome& outcome) {
        ++runs;
        ++ends[static_cast<int>(outcome.end)];
        if (outcome.end == End::failed) ++statuses[outcome.result.status];
    }
    std::string Line() const {
        std::ostringstream line;
        line << runs << " runs:";
        for (int end = 0; end < 4; ++end) line << ' ' << ends[end] << ' ' << endNames[end] << ',';
        for (const auto& [name, count] : degradations) line << ' ' << name << " x" << count << ',';
        for (const auto& [status, count] : statuses)
            line << " 0x" << std::hex << static_cast<unsigned>(status) << std::dec << " x" << count
                 << ',';
        return line.str();
    }
};

// A device's walk: the plain run and two plain runs' settings, then each
// refused run judged and followed by a plain run in its system root.
class Walk {
public:
    explicit Walk(const driverhost::Options& options) : m_options(options) {
        m_plain = RunFresh(options, {});
        EXPECT_TRUE(m_plain.end == End::clean) << m_plain.result.failure;
        m_twoPlain = RunWith(options, {}).settings;
    }
    const Outcome& plain() const { return m_plain; }
    const Tally& tally() const { return m_tally; }

    // One refused run from the system root a plain run saved, then a plain
    // run: false once the refusal no longer comes or a test failed.
    bool Refuse(const Refusal& refusal, Outcome* kept = nullptr) {
        std::ofstream(std::filesystem::path(m_options.systemRoot) / driverhost::registryFileName,
                      std::ios::binary | std::ios::trunc)
            << m_plain.settings;
        const Outcome outcome = RunWith(m_options, refusal);
        if (kept != nullptr) *kept = outcome;
        if (::testing::Test::HasFailure() || !outcome.fired) return false;
        Judge(refusal, outcome);
        const Outcome after = RunWith(m_options, {});
        EXPECT_EQ(after.end, End::clean)
            << "the plain run after " << refusal.Describe() << ": " << after.result.failure;
        // No saved value moves to another control; a start that passed over
        // the effect units (the run says so) may add names, never move values.
        if (!UnitPassedOver(outcome)) {
            EXPECT_EQ(after.settings, m_twoPlain)
                << "the settings after " << refusal.Describe() << " and a plain run";
        } else {
            std::istringstream lines(m_twoPlain);
            for (std::string line; std::getline(lines, line);)
                EXPECT_NE(after.settings.find(line + "\n"), std::string::npos)
                    << "the settings after " << refusal.Describe() << " lost " << line;
        }
        return !::testing::Test::HasFailure();
    }

private:
    bool UnitPassedOver(const Outcome& outcome) const {
        const std::string& failure = outcome.result.failure;
        return outcome.end == End::refused && !m_options.effects.empty() &&
               failure.rfind("--effect ", 0) == 0 &&
               failure.find("effect control") != std::string::npos;
    }
    void Judge(const Refusal& refusal, const Outcome& outcome) {
        m_tally.Count(outcome);
        // Only an effect unit the start passed over (as the driver does,
        // quietly) may read as a refusal.
        EXPECT_TRUE(outcome.end != End::refused || UnitPassedOver(outcome))
            << refusal.Describe() << " (a request refused for want of memory, tag \""
            << kernel::poolTagText(outcome.refusedTag.value_or(0))
            << "\") read as the user's input refused: " << outcome.result.failure;
        EXPECT_TRUE(outcome.end != End::failed || !outcome.result.failure.empty())
            << refusal.Describe() << " failed naming nothing";
        // A run a signal cut short played less, by design.
        if (outcome.end != End::clean || refusal.sigintAtFrame) return;
        const std::string degradation = Degradation(m_options.device, m_plain, outcome);
        if (!degradation.empty()) ++m_tally.degradations[degradation];
        EXPECT_EQ(degradation.rfind("another run", 0), std::string::npos)
            << refusal.Describe() << ": " << degradation;
    }

    driverhost::Options m_options;
    Outcome m_plain;
    std::string m_twoPlain;
    Tally m_tally;
};

// The device's walk, in a folder of its own.
class HostAllocationFailure : public ::testing::TestWithParam<std::string> {
protected:
    const testkit::TempFolder m_folder;
    Walk m_walk{RunOptions(GetParam(), m_folder.path())};
    const Outcome& m_plain = m_walk.plain();
};

// The sample of each thread's requests: the run's thread and the worker up
// to their plain run's counts, each system thread until its refusal no longer
// comes. One line tells the tally and the requests found on each thread.
TEST_P(HostAllocationFailure, RefusedRequestsOfEveryThreadEndTheRunCleanly) {
    ASSERT_FALSE(HasFailure());
    std::vector<std::uint64_t> systemRequests(m_plain.threadsStarted, 0);
    for (const auto& [on, count] :
         {std::pair{On::run, m_plain.runRequests}, std::pair{On::worker, m_plain.workerRequests}})
        for (std::uint64_t k = 1; k <= count; ++k)
            if (CiSample.Takes(k, count) && !m_walk.Refuse({{on, 0, k}})) {
                ASSERT_FALSE(HasFailure());
            }
    for (std::uint64_t thread = 1; thread <= m_plain.threadsStarted; ++thread) {
        for (std::uint64_t k = 1; !CiSample.Takes(k, 0) || m_walk.Refuse({{On::system, thread, k}});
             ++k)
            if (CiSample.Takes(k, 0)) systemRequests[thread - 1] = k;
        ASSERT_FALSE(HasFailure());
    }
    std::ostringstream line;
    line << GetParam() << ": " << m_walk.tally().Line() << " requests: run's thread "
         << m_plain.runRequests << ", worker " << m_plain.workerRequests << ", system threads";
    for (const std::uint64_t count : systemRequests) line << ' ' << count;
    std::printf("%s\n", line.str().c_str());
    // The walk reached the refusals that fail a run, not only quiet ones.
    EXPECT_GT(m_walk.tally().ends[static_cast<int>(End::failed)], 0u);
}

// A first refusal that fails the run alone, then a second in the unwinding
// it set going, up to `secondsPerThread` of each thread. One line tells the
// pairs' tally and how many ended with another status than the first alone.
TEST_P(HostAllocationFailure, PairsOfRefusalsEndTheRunInTime) {
    ASSERT_FALSE(HasFailure());
    Tally pairs;
    std::uint64_t firstsFailing = 0, otherStatus = 0;
    // The first alone, then each second after it; false once the first no
    // longer comes.
    const auto pairWith = [&](const Fault& first) {
        Outcome alone;
        if (!m_walk.Refuse({first}, &alone)) return false;
        if (alone.end != End::failed) return true;
        ++firstsFailing;
        // The threads the unwinding may start: those of the run alone.
        for (std::uint64_t thread = 0; thread <= alone.threadsStarted; ++thread)
            for (std::uint64_t k = 1; k <= secondsPerThread; ++k) {
                const Fault second =
                    thread == 0 ? Fault{On::run, 0, k} : Fault{On::system, thread, k};
                Outcome pair;
                if (!m_walk.Refuse({first, second}, &pair)) break;
                pairs.Count(pair);
                if (pair.result.status != alone.result.status) ++otherStatus;
            }
        return true;
    };
    const std::uint64_t last = m_plain.runRequests;
    for (std::uint64_t k = last > firstsFromEnd ? last - firstsFromEnd : 1; k <= last; ++k) {
        pairWith({On::run, 0, k});
        ASSERT_FALSE(HasFailure());
    }
    for (std::uint64_t thread = 1; thread <= m_plain.threadsStarted; ++thread) {
        for (std::uint64_t k = 1; k <= firstsPerThread && pairWith({On::system, thread, k}); ++k) {
        }
        ASSERT_FALSE(HasFailure());
    }
    std::printf("%s: %llu firsts failing alone; pairs: %s %llu with another status than the "
                "first alone\n",
                GetParam().c_str(), static_cast<unsigned long long>(firstsFailing),
                pairs.Line().c_str(), static_cast<unsigned long long>(otherStatus));
    EXPECT_GT(pairs.runs, 0u);
}

// Runs that hung or aborted before end with their status, naming what
// failed. The run's thread's first refusal is counted back from the plain
// run's last request (the pins' steps, stops and closes come last).
TEST(HostAllocationFailureCases, RunsThatHungOrAbortedEndWithTheirStatus) {
    // The run's thread's request counted back, then its `k`-th after it.
    const auto runThen = [](std::uint64_t k) { return Refusal{{On::run}, {On::run, 0, k}}; };
    const struct {
        Refusal refusal;
        std::uint64_t firstFromEnd; // the first refusal: the plain run's last request less this
        const char* failure;        // the run's failure begins so
    } cases[] = {
        // The render pin's first step, or its step into RUN, then the capture
        // pin's close; the render pin's stop, then its close; the capture pin's.
        {runThen(2), 9, "starting the render pin"},
        {runThen(2), 7, "starting the render pin"},
        {runThen(1), 6, "stopping the render pin"},
        {runThen(2), 5, "stopping the capture pin"},
        // The render pin's step into RUN in its call, then the capture pin's close.
        {{{On::system, 12, 1}, {On::run, 0, 2}}, 0, "starting the render pin"},
        // SIGINT, then the render pin's stop and its close.
        {{{On::run, 0, 1}, {On::run, 0, 1}, 1440}, 0, "stopping the render pin"},
        // 1 in 20 refused at random: the unload never called.
        {{{}, {}, {}, 176, 20},
         0,
         "starting the device; then, ending the run, the driver stays loaded"},
    };
    const testkit::TempFolder folder;
    const driverhost::Options options = RunOptions("uac1", folder.path());
    const Outcome plain = RunFresh(options, {});
    ASSERT_EQ(plain.end, End::clean) << plain.result.failure;
    for (const auto& c : cases) {
        Refusal refusal = c.refusal;
        if (c.firstFromEnd != 0) refusal.first.request = plain.runRequests - c.firstFromEnd;
        SCOPED_TRACE(refusal.Describe());
        const Outcome outcome = RunFresh(options, refusal);
        EXPECT_EQ(outcome.result.status, kernel::STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(outcome.result.failure.rfind(c.failure, 0), 0u) << outcome.result.failure;
        EXPECT_EQ(RunWith(options, {}).end, End::clean) << "the plain run after";
    }
}

// A control or unit the start left out for want of memory (the worker's
// request that makes it) keeps its node id: no later control's settings
// move to another's name.
TEST(HostAllocationFailureCases, AControlLeftOutAtStartMovesNoSavedSetting) {
    const struct {
        const char* device;
        std::uint64_t workerRequest;
    } cases[] = {{"uac1", 52}, {"t6l1", 49}, {"q7k2", 66}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const testkit::TempFolder folder;
        Walk walk(RunOptions(c.device, folder.path()));
        EXPECT_TRUE(walk.Refuse({{On::worker, 0, c.workerRequest}})) << "not refused, or judged";
    }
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
