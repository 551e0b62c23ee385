// The memory a run holds does not grow with its length: driver-host's
// lockstep run of the release 1 headset, 48 kHz stereo with the microphone
// captured beside it and both WAV files written, first for 5 seconds, then
// for 300, in one process. The figures are the process's maximum resident
// size after each run (the peak so far, so the second is at least the
// first) and what the longer run added to it.
#include "platform/io/registry.h"
#include "tools/driver-host/host_run.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double MaximumResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// One lockstep run of `seconds` with both files; false when it failed.
bool Run(double seconds, const std::filesystem::path& folder) {
    const io::Registry registry;
    driverhost::Options options;
    options.device = "uac1";
    options.lockstep = true;
    options.seconds = seconds;
    options.out = (folder / "render.wav").string();
    options.captureOut = (folder / "capture.wav").string();
    const driverhost::RunResult result = driverhost::runDriverHost(options);
    return kernel::succeeded(result.status) && !result.lostFrames();
}

void BM_ResidentSizeOfAShortAndALongRun(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("driver_host_memory_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    double shortRun = 0, longRun = 0;
    for (auto _ : state) {
        if (!Run(5, folder)) state.SkipWithError("the 5 s run failed");
        shortRun = MaximumResidentMegabytes();
        if (!Run(300, folder)) state.SkipWithError("the 300 s run failed");
        longRun = MaximumResidentMegabytes();
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    state.counters["max_rss_5s_mb"] = shortRun;
    state.counters["max_rss_300s_mb"] = longRun;
    state.counters["growth_mb"] = longRun - shortRun;
}
BENCHMARK(BM_ResidentSizeOfAShortAndALongRun)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
