// The memory a run holds does not grow with its length: driver-host's
// lockstep run, with both WAV files written, first for 5 seconds, then for
// 300, in a process of its own for each device: the release 1 headset (48
// kHz stereo with the microphone captured beside it), the N3W8 in 5.1
// (whose worker polls the device all the while), the Q7K2 in 7.1 (its
// effects in the stream) and the release 2 headset through ASIO. The
// figures are the process's maximum resident size after each run (the peak
// so far, so the second is at least the first) and what the longer run
// added to it.
#include "platform/io/registry.h"
#include "tools/driver-host/host_run.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double MaximumResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// One lockstep run of `seconds` with both files; false when it failed.
bool Run(const char* device, unsigned channels, bool asio, double seconds,
         const std::filesystem::path& folder) {
    const io::Registry registry;
    driverhost::Options options;
    options.device = device;
    options.channels = static_cast<std::uint16_t>(channels);
    options.asio = asio;
    options.lockstep = true;
    options.seconds = seconds;
    options.out = (folder / "render.wav").string();
    options.captureOut = (folder / "capture.wav").string();
    const driverhost::RunResult result = driverhost::runDriverHost(options);
    return kernel::succeeded(result.status) && !result.lostFrames();
}

// The short run and then the long one in a child process, so that no other
// case's peak hides this one's: the two sizes, negative when a run failed.
std::array<double, 2> ResidentSizes(const char* device, unsigned channels, bool asio,
                                    const std::filesystem::path& folder) {
    std::array<double, 2> sizes{-1, -1};
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return sizes;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::array<double, 2> measured{-1, -1};
        if (Run(device, channels, asio, 5, folder)) measured[0] = MaximumResidentMegabytes();
        if (measured[0] >= 0 && Run(device, channels, asio, 300, folder))
            measured[1] = MaximumResidentMegabytes();
        const bool written =
            ::write(pipeEnds[1], measured.data(), sizeof measured) == sizeof measured;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    if (child > 0) {
        if (::read(pipeEnds[0], sizes.data(), sizeof sizes) != sizeof sizes) sizes = {-1, -1};
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(pipeEnds[0]);
    return sizes;
}

void BM_ResidentSizeOfAShortAndALongRun(benchmark::State& state, const char* device,
                                        unsigned channels, bool asio) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("driver_host_memory_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::array<double, 2> sizes{};
    for (auto _ : state) {
        sizes = ResidentSizes(device, channels, asio, folder);
        if (sizes[0] < 0)
            state.SkipWithError("the 5 s run failed");
        else if (sizes[1] < 0)
            state.SkipWithError("the 300 s run failed");
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    state.counters["max_rss_5s_mb"] = sizes[0];
    state.counters["max_rss_300s_mb"] = sizes[1];
    state.counters["growth_mb"] = sizes[1] - sizes[0];
}

// Each device once, as BM_ResidentSizeOfAShortAndALongRun/<name>; one iteration
// holds both runs.
bool RegisterDevices() {
    const struct {
        const char* name;
        const char* device;
        unsigned channels;
        bool asio;
    } devices[] = {
        {"uac1_stereo", "uac1", 2, false},
        {"n3w8_5_1", "n3w8", 6, false},
        {"q7k2_7_1", "q7k2", 8, false},
        {"uac2_asio_stereo", "uac2-asio", 2, true},
    };
    for (const auto& d : devices)
        benchmark::RegisterBenchmark(
            ("BM_ResidentSizeOfAShortAndALongRun/" + std::string(d.name)).c_str(),
            [d](benchmark::State& state) {
                BM_ResidentSizeOfAShortAndALongRun(state, d.device, d.channels, d.asio);
            })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}

const bool devicesRegistered = RegisterDevices();

} // namespace

BENCHMARK_MAIN();
