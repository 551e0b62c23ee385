#include "tools/driver-host/host_world.h"

#include "platform/ks/topology_ids.h"
#include "sim/usb/stream_endpoint.h"
#include "tools/driver-host/run_interruption.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/resource.h>
#include <thread>

namespace driverhost {
namespace {

// CPU time of every thread of the program so far, in milliseconds: all of
// it, and the part in user mode.
struct CpuTime {
    double total = 0;
    double user = 0;
};

CpuTime ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), ms(usage.ru_utime)};
}

// What is seen most often among samples taken while a stream runs (under
// the real clock a sample may fall between a completion and the transfer
// sent in its place).
template <class Value> class MostSeen {
public:
    void sample(Value value) { ++m_seen[value]; }
    Value value() const {
        const auto most =
            std::max_element(m_seen.begin(), m_seen.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        return most == m_seen.end() ? Value{} : most->first;
    }

private:
    std::map<Value, int> m_seen;
};

} // namespace

std::optional<usbsim::StreamEndpoint> World::sampleOut() {
    if (!out) return std::nullopt;
    std::optional<usbsim::StreamEndpoint> stream = system.bus().isochronous().stream(out->address);
    const std::uint8_t setting = stream ? stream->setting : 0;
    const std::uint32_t rate = stream ? stream->nominalRate : 0;
    const std::optional<DataEndpoint> endpoint =
        StreamingEndpoint(system.function().description(), false, rate, setting);
    if (setting != 0 && rate != 0 && endpoint) deviceFormat = endpoint->format;
    return stream;
}

bool World::record() {
    if (!recordingFailure.empty()) return false;
    if (!deviceFormat) sampleOut();
    std::string reason;
    if (deviceFormat && !render.step(*deviceFormat, reason)) {
        recordingFailure = "writing " + render.path() + " (" + reason + ")";
        return false;
    }
    if (!capture.step(reason)) {
        recordingFailure = "writing " + capture.path() + " (" + reason + ")";
        return false;
    }
    return true;
}

void World::closeAtLast(ossim::WaveStream& stream) {
    // Shared: the system thread may still be on its way out once it set it.
    const auto closed = std::make_shared<std::atomic<bool>>(false);
    const auto closing = [&stream, closed] {
        stream.close();
        *closed = true;
        return kernel::STATUS_SUCCESS;
    };
    const kernel::NTSTATUS called = system.call(closing);
    std::thread host;
    if (!kernel::succeeded(called) && called != kernel::STATUS_PENDING) host = std::thread(closing);
    while (!*closed) advance(std::chrono::milliseconds(1));
    if (host.joinable()) host.join();
}

kernel::NTSTATUS OpenWaveFilter(ossim::SimulatedSystem& system, bool render,
                                portcls::FilterHandle& filter, std::string& what) {
    const std::u16string name = WaveFilter(system.host().subdevices(system.device()),
                                           render ? ks::KSCATEGORY_RENDER : ks::KSCATEGORY_CAPTURE);
    what =
        render ? "the driver made no render wave filter" : "the driver made no capture wave filter";
    if (name.empty()) return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
    what = render ? "opening the render wave filter" : "opening the capture wave filter";
    return system.host().openFilter(system.device(), name, filter);
}

// Plays for the run's seconds, moving time with `advance`, sampling the OUT
// endpoint's transfers in flight and the CPU time taken. The seconds are
// read on the platform's clock, not summed from the steps: on the real clock
// every step may oversleep, and two hundred steps of a little more than
// 10 ms each would play on for tens of milliseconds past the end. Each step
// goes only as far as the end, so the run ends at the first wake after it.
// A wave run on the real clock only sleeps through its steps, so they are
// longer there: each wake of this thread costs about as much as a frame's
// work, and ten samples a second still find the setting that streamed.
void PlayFor(const Options& options, World& world,
             const std::function<void(kernel::Duration)>& advance,
             std::optional<std::uint8_t> interface, RunResult& result, Played& played) {
    if (played.playing) world.render.play(*played.playing);
    MostSeen<std::uint8_t> setting;
    MostSeen<std::uint32_t> rate;
    const CpuTime cpuStart = ProcessCpuTime();
    const kernel::Clock& clock = kernel::currentClock();
    const kernel::Duration end = clock.now() + std::chrono::duration_cast<kernel::Duration>(
                                                   std::chrono::duration<double>(options.seconds));
    const kernel::Duration step = options.lockstep || options.asio
                                      ? kernel::Duration(std::chrono::milliseconds(10))
                                      : kernel::Duration(std::chrono::milliseconds(100));
    const kernel::Duration start = clock.now();
    world.playStart = start;
    // The OUT data endpoint, whose stream the bus notes on its own thread.
    world.out = interface ? StreamingEndpoint(world.system.function().description(), false, 0, 0)
                          : std::nullopt;
    // Its stream has begun with the pins' step to RUN: a play cut short
    // before its first step still knows what the device was sent.
    world.sampleOut();
    // A signal ends the play between two steps, as its end would.
    for (kernel::Duration now = clock.now(); now < end && InterruptingSignal() == 0;
         now = clock.now()) {
        world.holdBackWhenDue();
        advance(std::min<kernel::Duration>(end - now, step));
        if (world.out) {
            const std::optional<usbsim::StreamEndpoint> stream = world.sampleOut();
            setting.sample(stream ? stream->setting : 0);
            rate.sample(stream ? stream->nominalRate : 0);
        }
        if (!world.record()) break;
    }
    if (clock.now() < end) result.interruptedBy = InterruptingSignal();
    result.secondsPlayed = std::chrono::duration<double>(clock.now() - start).count();
    const CpuTime cpuEnd = ProcessCpuTime();
    const double audio = result.secondsPlayed > 0 ? result.secondsPlayed : 1;
    result.cpuMsPerAudioSecond = (cpuEnd.total - cpuStart.total) / audio;
    result.userCpuMsPerAudioSecond = (cpuEnd.user - cpuStart.user) / audio;
    played.alternateSetting = setting.value();
    played.deviceRate = rate.value();
}

} // namespace driverhost
