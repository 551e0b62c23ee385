// Whole runs of the host with one pool request refused: the run's own path
// (load, plug, the effects, the render pin or the ASIO rings, the capture
// pin, 0.1 s in lockstep, removal, unload) on a device, with the k-th
// request of one thread refused: the run's thread, the work-item worker, or
// the t-th system thread the run starts. Each run is followed by the checks
// that nothing was left behind; what it ended with is sorted for the tests
// and the walk's table.
#pragma once

#include "platform/kernel/pool.h"
#include "tools/driver-host/host_run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace driverhost::walk {

// A device of the catalogue and how its run goes: through the ASIO rings
// where it serves ASIO, with its effects on where it has them.
struct Device {
    std::string name;
    bool asio = false;
    std::vector<std::string> effects;
};
std::vector<Device> Devices();
// gtest names a case by its device.
inline void PrintTo(const Device& device, std::ostream* out) { *out << device.name; }

// The run's options, its files in the folder.
Options RunOptions(const Device& device, const std::filesystem::path& folder);

// Whose request is refused: none, the run's thread, the work-item worker,
// or the run's `thread`-th system thread (1 = the first it starts).
struct Refusal {
    enum class On { none, run, worker, system };
    On on = On::none;
    std::uint64_t thread = 0;
    std::uint64_t request = 0;
    std::string Describe() const;
};

// How a run ended.
enum class End {
    clean,   // played, nothing lost: as if nothing had happened
    failed,  // failed with its status, naming what failed
    lost,    // played, and reported the frames it lost
    refused, // read as the user's input refused (never for want of memory)
};
const char* EndName(End end);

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

// One run with the refusal armed; a test failure for anything it left
// behind (threads, registrations, devices, interfaces, mappings, handles,
// pool blocks) once its system is gone.
Outcome Run(const Device& device, const Refusal& refusal, const std::filesystem::path& folder);

// What a device's run makes: the requests of the run's thread and the
// worker, and each system thread's, found by refusing each in turn.
struct Counts {
    std::uint64_t run = 0;
    std::uint64_t worker = 0;
    std::vector<std::uint64_t> system; // by order of start
};

// The k of a thread to refuse: every one up to `dense`, then every
// `stride`-th (a stride of 1: all of them); of a thread whose requests are
// counted, no more than about `most` (0: no bound), the stride widened.
struct Sample {
    std::uint64_t dense = 0;
    std::uint64_t stride = 1;
    std::uint64_t most = 0;
    std::uint64_t StrideFor(std::uint64_t count) const {
        return most == 0 || count <= dense ? stride
                                           : std::max(stride, (count - dense + most - 1) / most);
    }
};

// The tally of a walk: runs by how they ended, the failures by status.
struct Tally {
    std::uint64_t runs = 0;
    std::uint64_t ends[4] = {};
    std::vector<std::pair<kernel::NTSTATUS, std::uint64_t>> statuses;
    Counts counts; // what the walk found of each thread (system: the last k that fired)
    void Add(const Outcome& outcome);
    std::string Describe() const;
};

// Walks the sample of every thread kind of the device's run: the run's
// thread and the worker up to their clean run's counts, each system thread
// until its refusal no longer comes (the last k taken is its count when
// the stride is 1). After each refused run a clean run in the same process
// must play; a run that ends refused, or a clean run that does not play,
// is a test failure. Stops at the first test failure.
Tally WalkDevice(const Device& device, const Sample& sample, const std::filesystem::path& folder);

} // namespace driverhost::walk
