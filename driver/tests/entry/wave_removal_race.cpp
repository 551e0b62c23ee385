#include "driver/tests/entry/wave_removal_race.h"

#include "driver/adapter/driver_entry.h"
#include "driver/tests/entry/device_endpoints.h"
#include "driver/tests/entry/leftovers.h"
#include "platform/io/registry.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/ks/state.h"
#include "platform/portcls/subdevice_access.h"
#include "sim/os/pcm_format.h"
#include "sim/os/simulated_system.h"
#include "sim/os/system_call.h"
#include "sim/os/wave_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

namespace removal_race {
namespace {

using kernel::NTSTATUS;
using kernel::STATUS_SUCCESS;
using Moment = ossim::WaveStream::Moment;
using std::chrono::milliseconds;

// How long a call into the driver may wait on the bus before it counts as a
// hang: far beyond what any of them takes.
constexpr kernel::Duration CallBound = std::chrono::seconds(2);
constexpr int CallFrames = static_cast<int>(CallBound / milliseconds(1));
constexpr int RenderPin = 0;
constexpr int CapturePin = 1;

const char* const OperationNames[] = {"open", "close", "format change", "stop"};

// Formats a pin of each direction may take, in the order they are tried.
std::vector<ks::DataFormatWaveFormatExtensible> RenderCandidates() {
    constexpr std::uint32_t SevenPointOne = 0x63F; // the effect headsets' render layout
    return {ossim::pcmFormat(48000, 16, 2),
            ossim::pcmFormat(44100, 16, 2),
            ossim::pcmFormat(48000, 24, 2),
            ossim::pcmFormat(96000, 16, 2),
            ossim::pcmFormat(96000, 24, 2),
            ossim::pcmFormat(48000, 16, 8, 16, SevenPointOne),
            ossim::pcmFormat(44100, 16, 8, 16, SevenPointOne)};
}
std::vector<ks::DataFormatWaveFormatExtensible> CaptureCandidates() {
    return {ossim::pcmFormat(48000, 16, 1, 16, 0x4), ossim::pcmFormat(48000, 16, 1),
            ossim::pcmFormat(48000, 16, 2),          ossim::pcmFormat(44100, 16, 1, 16, 0x4),
            ossim::pcmFormat(44100, 16, 2),          ossim::pcmFormat(48000, 24, 2),
            ossim::pcmFormat(96000, 16, 1, 16, 0x4), ossim::pcmFormat(96000, 24, 2)};
}

const ks::WaveFormatEx& Wave(const ks::DataFormatWaveFormatExtensible& format) {
    return format.WaveFormatExt.Format;
}

// A quarter of the pin's 50 ms buffer.
std::uint32_t MarginOf(const ks::DataFormatWaveFormatExtensible& format) {
    return Wave(format).nSamplesPerSec / 80;
}

// A pin of the engine: its filter, the format it runs with and the one a
// format change takes (another rate where the pin has one).
struct PinPlan {
    std::u16string filter;
    ks::DataFormatWaveFormatExtensible format{};
    ks::DataFormatWaveFormatExtensible other{};
};

// What the device played and the engine captured in a fresh run.
struct Played {
    usbsim::Bytes heard;
    std::uint64_t captured = 0;
};

} // namespace

std::string Describe(const RoundPlan& plan) {
    std::ostringstream text;
    text << (plan.capturePin ? "capture" : "render") << " pin's "
         << OperationNames[static_cast<int>(plan.operation)] << ", the device gone ";
    switch (plan.landing.kind) {
    case Landing::Kind::before:
        text << "before it";
        break;
    case Landing::Kind::atMoment:
        text << "at its moment " << plan.landing.index;
        break;
    case Landing::Kind::intoCall:
        text << plan.landing.index << " frame(s) into it";
        break;
    case Landing::Kind::atOnce:
        text << "at once on another thread";
        break;
    }
    return text.str();
}

struct RaceRig::State {
    explicit State(const Model& model)
        : name(model.name), system(model.describe()),
          outAddress(entry_test::DataEndpoint(model.describe(), false)) {
        // Every call into the driver bounded: a hang fails instead of stopping the run.
        system.boundCalls(CallBound);
    }
    // The host's last calls (unloading the driver) need no frames of ours.
    ~State() { system.boundCalls(kernel::Duration::zero()); }

    // Each pin's signal: a ramp to play, frames counted as captured.
    ossim::BufferPump::Signal SignalOf(int pin, const ks::DataFormatWaveFormatExtensible& format) {
        const std::uint32_t channels = Wave(format).nChannels;
        const std::uint32_t sampleBytes = Wave(format).wBitsPerSample / 8u;
        if (pin == CapturePin)
            return {{}, [this](const std::uint8_t*, std::uint32_t count) { captured += count; }};
        return {[this, channels, sampleBytes](std::uint8_t* frames, std::uint32_t count) {
                    for (std::uint32_t i = 0; i < count; ++i, ++rampNext)
                        for (std::uint32_t c = 0; c < channels; ++c)
                            for (std::uint32_t b = 0; b < sampleBytes; ++b)
                                *frames++ =
                                    b < 2 ? static_cast<std::uint8_t>(rampNext >> (8 * b)) : 0;
                },
                {}};
    }

    NTSTATUS Open(int pin, const ks::DataFormatWaveFormatExtensible& format) {
        return pins[pin].open(filters[pin], 0, &format.DataFormat, MarginOf(format),
                              SignalOf(pin, format));
    }

    void OpenFilters() {
        for (int pin : {RenderPin, CapturePin})
            ASSERT_EQ(system.host().openFilter(system.device(), plans[pin].filter, filters[pin]),
                      STATUS_SUCCESS);
    }

    // Both pins open and running.
    void StartPins() {
        OpenFilters();
        if (::testing::Test::HasFatalFailure()) return;
        for (int pin : {RenderPin, CapturePin}) {
            ASSERT_EQ(Open(pin, plans[pin].format), STATUS_SUCCESS) << pin;
            for (ks::KsState step : {ks::KsState::Acquire, ks::KsState::Pause, ks::KsState::Run})
                ASSERT_EQ(system.call([this, pin, step] { return pins[pin].setState(step); }),
                          STATUS_SUCCESS)
                    << pin;
        }
    }

    // The engine closes both pins (a running one waits for its transfers)
    // and their filters.
    void ClosePins() {
        EXPECT_EQ(system.call([this] {
            for (ossim::WaveStream& pin : pins) pin.close();
            return STATUS_SUCCESS;
        }),
                  STATUS_SUCCESS);
        for (portcls::FilterHandle& filter : filters) filter.close();
    }

    // The formats each pin takes, tried on the plugged device.
    void FindFormats() {
        const auto subdevices = system.host().subdevices(system.device());
        plans[RenderPin].filter = entry_test::WaveFilterOf(subdevices, u"Out");
        plans[CapturePin].filter = entry_test::WaveFilterOf(subdevices, u"In");
        OpenFilters();
        if (::testing::Test::HasFatalFailure()) return;
        for (int pin : {RenderPin, CapturePin}) {
            std::vector<ks::DataFormatWaveFormatExtensible> taken;
            for (const auto& candidate :
                 pin == RenderPin ? RenderCandidates() : CaptureCandidates())
                if (Open(pin, candidate) == STATUS_SUCCESS) {
                    taken.push_back(candidate);
                    pins[pin].close();
                }
            ASSERT_FALSE(taken.empty()) << "no format for pin " << pin;
            plans[pin].format = plans[pin].other = taken.front();
            for (const auto& format : taken)
                if (Wave(format).nSamplesPerSec != Wave(taken.front()).nSamplesPerSec ||
                    Wave(format).wBitsPerSample != Wave(taken.front()).wBitsPerSample) {
                    plans[pin].other = format;
                    break;
                }
        }
        for (portcls::FilterHandle& filter : filters) filter.close();
    }

    // Plugged, both pins run 40 ms, the device removed in order: what it
    // heard and what the engine captured.
    Played Play() {
        Played played;
        rampNext = 1;
        captured = 0;
        // The device keeps what it heard before; this run's part follows it.
        const std::size_t before = system.bus().isochronous().sink(outAddress).stream().size();
        EXPECT_EQ(system.plug(), STATUS_SUCCESS);
        StartPins();
        if (!::testing::Test::HasFatalFailure()) {
            system.step(milliseconds(40));
            const usbsim::Bytes& heard = system.bus().isochronous().sink(outAddress).stream();
            played.heard.assign(
                heard.begin() + static_cast<std::ptrdiff_t>(heard.size() >= before ? before : 0),
                heard.end());
            played.captured = captured;
        }
        ClosePins();
        EXPECT_EQ(system.remove(), STATUS_SUCCESS);
        return played;
    }

    // The device pulled out: the bus loses it, then surprise removal.
    void Remove() {
        system.bus().unplug();
        EXPECT_EQ(system.host().surpriseRemove(system.device()), STATUS_SUCCESS);
    }

    // The engine's call of the round.
    std::function<NTSTATUS()> CallOf(const RoundPlan& plan) {
        const int pin = plan.capturePin ? CapturePin : RenderPin;
        switch (plan.operation) {
        case Operation::open:
            return [this, pin] { return Open(pin, plans[pin].format); };
        case Operation::close:
            return [this, pin] {
                pins[pin].close();
                return STATUS_SUCCESS;
            };
        case Operation::formatChange:
            return [this, pin] {
                pins[pin].close();
                return Open(pin, plans[pin].other);
            };
        case Operation::stop:
            return [this, pin] {
                for (ks::KsState step :
                     {ks::KsState::Pause, ks::KsState::Acquire, ks::KsState::Stop}) {
                    const NTSTATUS status = pins[pin].setState(step);
                    if (status != STATUS_SUCCESS) return status;
                }
                return STATUS_SUCCESS;
            };
        }
        return [] { return STATUS_SUCCESS; };
    }

    // Runs the call on a system thread with the removal where the plan puts it.
    RoundOutcome RunCall(const RoundPlan& plan) {
        RoundOutcome outcome;
        const int pin = plan.capturePin ? CapturePin : RenderPin;
        const Landing landing = plan.landing;
        bool removed = false;
        if (landing.kind == Landing::Kind::before) {
            Remove();
            removed = true;
        }
        // The call's thread waits at the moment until the removal is done.
        kernel::Event done(kernel::EventType::Notification, false);
        std::atomic<bool> requested{false};
        int moments = 0;
        if (landing.kind == Landing::Kind::atMoment)
            pins[pin].setMomentHook([&](Moment) {
                if (moments++ != landing.index) return;
                requested = true;
                (void)kernel::waitForSingleObject(done, kernel::Timeout::infinite());
            });
        int frames = 0;
        const auto advance = [&] {
            const bool now = landing.kind == Landing::Kind::intoCall && ++frames == landing.index;
            if (!removed && (requested || now)) {
                Remove();
                removed = outcome.landedInCall = true;
                done.set();
            }
            system.step(milliseconds(1));
        };
        NTSTATUS status = kernel::STATUS_PENDING;
        if (landing.kind == Landing::Kind::atOnce) {
            std::latch start(2);
            std::thread removal([&] {
                start.arrive_and_wait();
                Remove();
            });
            start.arrive_and_wait();
            status = ossim::callOnSystemThread(
                system.clock(), CallOf(plan), [this] { system.step(milliseconds(1)); }, CallFrames);
            removal.join();
            removed = true;
        } else {
            status = ossim::callOnSystemThread(system.clock(), CallOf(plan), advance, CallFrames);
        }
        pins[pin].setMomentHook({});
        outcome.callEnded = status != kernel::STATUS_PENDING;
        outcome.callStatus = static_cast<std::uint32_t>(status);
        if (!removed) Remove();
        return outcome;
    }

    const char* name;
    const entry_test::Baseline baseline = entry_test::TakeBaseline();
    io::Registry registry; // the driver's settings, this rig's own
    ossim::SimulatedSystem system;
    const std::uint8_t outAddress;
    PinPlan plans[2];
    portcls::FilterHandle filters[2];
    ossim::WaveStream pins[2];
    Played fresh;
    std::int16_t rampNext = 1;
    std::uint64_t captured = 0;
};

RaceRig::RaceRig(const Model& model) : m_state(std::make_unique<State>(model)) {}

RaceRig::~RaceRig() {
    const entry_test::Baseline before = m_state->baseline;
    m_state.reset();
    entry_test::ExpectNothingLeft(before, "after the unload");
}

void RaceRig::Prepare() {
    State& s = *m_state;
    ASSERT_EQ(s.system.load(DriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(s.system.plug(), STATUS_SUCCESS);
    s.FindFormats();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(s.system.remove(), STATUS_SUCCESS);
    s.fresh = s.Play();
    ASSERT_FALSE(s.fresh.heard.empty()) << "the device heard nothing";
    ASSERT_GT(s.fresh.captured, 0u) << "nothing was captured";
}

RoundOutcome RaceRig::Round(const RoundPlan& plan) {
    SCOPED_TRACE(Describe(plan));
    State& s = *m_state;
    const std::uint64_t serial = kernel::poolAllocationSerial();
    const std::size_t threads = kernel::runningSystemThreads();
    RoundOutcome outcome;
    EXPECT_EQ(s.system.plug(), STATUS_SUCCESS);
    s.StartPins();
    if (::testing::Test::HasFatalFailure()) return outcome;
    s.system.step(milliseconds(20));
    const int pin = plan.capturePin ? CapturePin : RenderPin;
    if (plan.operation == Operation::open) {
        EXPECT_EQ(s.system.call([&s, pin] {
            s.pins[pin].close();
            return STATUS_SUCCESS;
        }),
                  STATUS_SUCCESS);
    }

    outcome = s.RunCall(plan);
    EXPECT_TRUE(outcome.callEnded) << "the engine's call still blocks after the bound";
    // An open the removal outran fails with the pin's status and leaves no
    // pin; one that ran ahead of it (a few frames into the call, or on
    // another thread) may have its pin, which the removal then takes.
    const bool opens =
        plan.operation == Operation::open || plan.operation == Operation::formatChange;
    const auto status = static_cast<NTSTATUS>(outcome.callStatus);
    const bool outran = plan.landing.kind == Landing::Kind::before ||
                        (plan.landing.kind == Landing::Kind::atMoment && outcome.landedInCall);
    if (opens && outran) {
        EXPECT_EQ(status, kernel::STATUS_DEVICE_NOT_CONNECTED);
    }
    // A pin whose device left takes no step.
    if (plan.operation == Operation::stop && plan.landing.kind == Landing::Kind::before) {
        EXPECT_EQ(status, kernel::STATUS_DEVICE_NOT_CONNECTED);
    }
    if (opens) {
        EXPECT_TRUE(status == STATUS_SUCCESS || status == kernel::STATUS_DEVICE_NOT_CONNECTED)
            << std::hex << outcome.callStatus;
        EXPECT_EQ(s.pins[pin].isOpen(), status == STATUS_SUCCESS);
    }

    // What the system does once the device is gone: the engine's pumps find
    // no buffer, it closes its pins and filters, then the remove.
    s.system.step(milliseconds(5));
    s.ClosePins();
    EXPECT_EQ(s.system.host().removeDevice(s.system.device()), STATUS_SUCCESS);
    EXPECT_EQ(s.system.host().stacks(), 0u);
    EXPECT_EQ(kernel::runningSystemThreads(), threads) << "system threads";
    EXPECT_EQ(s.system.bus().pendingRequests(), 0u) << "requests on the bus";
    entry_test::ExpectNoBlocksSince(serial, "after the remove");

    // Plugged in again, the device plays and captures as it did fresh.
    s.system.bus().replug();
    const Played again = s.Play();
    EXPECT_EQ(again.captured, s.fresh.captured) << "frames captured";
    if (again.heard != s.fresh.heard) {
        const auto differ = std::mismatch(again.heard.begin(), again.heard.end(),
                                          s.fresh.heard.begin(), s.fresh.heard.end());
        ADD_FAILURE() << "the device played otherwise than fresh: " << again.heard.size()
                      << " bytes against " << s.fresh.heard.size() << ", from byte "
                      << differ.first - again.heard.begin();
    }
    entry_test::ExpectNoBlocksSince(serial, "after it came back");
    return outcome;
}

} // namespace removal_race
