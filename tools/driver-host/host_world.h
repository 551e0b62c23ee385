// What both roads of a run share: the running system, in lockstep or on
// the real clock, the capture pin beside the render pin, the play itself
// for the run's seconds and what it leaves for the figures and the files.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/kernel/status.h"
#include "platform/portcls/subdevice_access.h"
#include "sim/os/asio_client.h"
#include "sim/os/simulated_system.h"
#include "sim/os/wave_stream.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_formats.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_recording.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/signal_source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace driverhost {

// The running system, in lockstep or on the real clock.
struct World {
    ossim::SimulatedSystem& system;
    std::optional<Stall> stall; // the host late once, on purpose
    ossim::WaveStream* renderStream = nullptr;
    ossim::WaveStream* captureStream = nullptr;
    ossim::AsioClient* asioClient = nullptr;
    // What the device received and the microphone gave, taken each step.
    RenderRecording& render;
    CaptureRecording& capture;
    std::string recordingFailure; // the file that failed and why

    // The OUT endpoint's layout as last seen streaming; what the device
    // received waits until it is known.
    std::optional<WavFormat> deviceFormat;
    // The OUT data endpoint, once the play knows it.
    std::optional<DataEndpoint> out;

    // The OUT endpoint's stream as the bus last noted it (on its own
    // thread, handed over under its lock; never the device's own state,
    // which the clock's thread changes meanwhile), and its layout taken as
    // the device's format while it streams.
    std::optional<usbsim::StreamEndpoint> sampleOut();
    // Takes what came since the last step; false once a file failed. The
    // device's format is sampled here too until it is known, so that what
    // it received before a play cut short at once is written when the pins
    // stop.
    bool record();

    void holdBack(const Stall& late) {
        const auto length = std::chrono::duration_cast<kernel::Duration>(
            std::chrono::duration<double>(late.length));
        const auto held = [&late](Stall::Late part) {
            return late.late == part || late.late == Stall::Late::everything;
        };
        if (held(Stall::Late::bus)) system.bus().isochronous().holdWakes(length);
        if (held(Stall::Late::render) && renderStream) renderStream->holdBack(length);
        if (held(Stall::Late::capture) && captureStream) captureStream->holdBack(length);
        if (held(Stall::Late::asio) && asioClient) asioClient->holdBack(length);
    }

    // The stall, once the play has gone on for its `at` seconds (`playStart`
    // on the platform's clock); past the play's end it falls while the pins
    // stop.
    kernel::Duration playStart{0};
    void holdBackWhenDue() {
        if (!stall || kernel::currentClock().now() - playStart <
                          std::chrono::duration_cast<kernel::Duration>(
                              std::chrono::duration<double>(stall->at)))
            return;
        holdBack(*stall);
        stall.reset();
    }

    void advance(kernel::Duration duration) {
        holdBackWhenDue();
        system.step(duration);
        record();
    }

    kernel::NTSTATUS run(ossim::WaveStream& stream) {
        for (ks::KsState state : {ks::KsState::Acquire, ks::KsState::Pause, ks::KsState::Run}) {
            const kernel::NTSTATUS status =
                system.call([&stream, state] { return stream.setState(state); });
            if (!kernel::succeeded(status)) return status;
        }
        return kernel::STATUS_SUCCESS;
    }

    // Leaving RUN waits for the bus, so it runs on a system thread while time
    // moves on: the call's own status; the system thread's refusal (nothing
    // was done); or STATUS_DEVICE_BUSY when it did not end within a second.
    kernel::NTSTATUS close(ossim::WaveStream& stream) {
        return whileTimeMoves([&stream] {
            stream.close();
            return kernel::STATUS_SUCCESS;
        });
    }
    // Closes the stream while time moves, whatever is refused: on a system
    // thread as close() does, or, when none could start, on a thread of the
    // host's own; either way until it has closed, however long that takes
    // (the step out of RUN waits for the bus without a bound).
    void closeAtLast(ossim::WaveStream& stream);
    // Down to PAUSE, where the pump has stopped and its counts are whole.
    kernel::NTSTATUS pause(ossim::WaveStream& stream) {
        return whileTimeMoves([&stream] { return stream.setState(ks::KsState::Pause); });
    }
    // The status is shared: a call that outlasts the wait still has
    // somewhere to say it ended.
    kernel::NTSTATUS whileTimeMoves(const std::function<kernel::NTSTATUS()>& work) {
        const auto done = std::make_shared<std::atomic<kernel::NTSTATUS>>(kernel::STATUS_PENDING);
        const kernel::NTSTATUS called = system.call([work, done] {
            *done = work();
            return kernel::STATUS_SUCCESS;
        });
        if (!kernel::succeeded(called) && called != kernel::STATUS_PENDING) return called;
        for (int frame = 0; frame < 1000 && *done == kernel::STATUS_PENDING; ++frame)
            advance(std::chrono::milliseconds(1));
        return *done == kernel::STATUS_PENDING ? kernel::STATUS_DEVICE_BUSY : done->load();
    }
};

// Closes a stream still open when the run ends early, whatever was
// refused on the way (World::closeAtLast): its own destructor would leave
// RUN while time stands still, and wait for ever for the bus.
class StreamCloser {
public:
    StreamCloser(World& world, ossim::WaveStream& stream) : m_world(world), m_stream(stream) {}
    ~StreamCloser() {
        if (m_stream.isOpen()) m_world.closeAtLast(m_stream);
    }
    StreamCloser(const StreamCloser&) = delete;
    StreamCloser& operator=(const StreamCloser&) = delete;

private:
    World& m_world;
    ossim::WaveStream& m_stream;
};

// The capture pin beside the render pin: its format.
struct Capture {
    std::optional<DataEndpoint> endpoint;
    std::optional<PinFormat> format;
    portcls::FilterHandle filter;
    ossim::WaveStream stream;
};

// What a way of playing leaves for the statistics and the files.
struct Played {
    Capture capture;
    std::uint8_t alternateSetting = 0; // of the OUT interface while it streamed
    std::uint32_t deviceRate = 0;      // the OUT endpoint's clock then; 0 when never found
    ossim::PumpCounters renderPump;    // the render pin's pump, once it stopped
    std::string failure;               // what failed, when the status does not succeed
    // What it played, once the format was decided; refused: the run was
    // refused before anything played (the format, rate or length).
    std::optional<Playing> playing;
    bool refused = false;
};

kernel::NTSTATUS OpenWaveFilter(ossim::SimulatedSystem& system, bool render,
                                portcls::FilterHandle& filter, std::string& what);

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
             std::optional<std::uint8_t> interface, RunResult& result, Played& played);

} // namespace driverhost
