// The device pulled out, on every device model, while the audio engine opens
// one of its two pins, closes it, changes its format (closes and opens at
// another rate) or steps it down to STOP: before the call; at each moment
// between its steps (ossim::WaveStream::Moment), where the call's system
// thread waits while this thread carries out the removal, so each moment is
// met every run; some frames into a call that waits on the bus; and at once,
// the call and the removal each on a thread of its own (the one kind that
// differs between runs). Every call ends, an open the removal outran fails
// with the pin's status and leaves no pin, a pin without its device takes no
// step, nothing of the device is left once the system finished as after a
// surprise removal, and the device plugged in again plays and captures as it
// did fresh. Built with HEADSET_LONG_TESTS, the same runs as a soak with
// many more rounds at once (label long).
#include "driver/tests/entry/device_models.h"
#include "driver/tests/entry/engine_pins.h"
#include "driver/tests/entry/leftovers.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "sim/os/pcm_format.h"
#include "sim/os/system_call.h"
#include "testkit/sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using entry_test::EnginePins;
using kernel::NTSTATUS;
using kernel::STATUS_DEVICE_NOT_CONNECTED;
using kernel::STATUS_SUCCESS;
using Format = ks::DataFormatWaveFormatExtensible;
using std::chrono::milliseconds;

#ifdef WAVE_REMOVAL_RACE_SOAK
constexpr int RoundsAtOnce = 200;
#else
// Rounds of the call and the removal at once on real threads, per pin and
// call; fewer under the sanitizers, which slow every round.
constexpr int RoundsAtOnce = testkit::threadSanitizer || testkit::addressSanitizer ? 1 : 3;
#endif
// Frames into a call that waits on the bus at which the removal comes.
constexpr int FramesInto[] = {1, 3};
// How long a call may wait on the bus before it counts as a hang.
constexpr int CallFrames = 2000;

enum class Operation { open, close, formatChange, stop };
const char* const OperationNames[] = {"open", "close", "format change", "stop"};
enum class Landing { before, atMoment, intoCall, atOnce };

struct RoundPlan {
    EnginePins::Pin pin;
    Operation operation;
    Landing landing = Landing::before;
    int index = 0; // atMoment: which moment of the call (from 0); intoCall: frames
};

std::string Describe(const RoundPlan& plan) {
    const char* const landings[] = {"before it", "at its moment ", " frame(s) into it",
                                    "at once on another thread"};
    std::string text = std::string(plan.pin == EnginePins::capture ? "capture" : "render") +
                       " pin's " + OperationNames[static_cast<int>(plan.operation)] +
                       ", the device gone ";
    if (plan.landing == Landing::intoCall) text += std::to_string(plan.index);
    text += landings[static_cast<int>(plan.landing)];
    if (plan.landing == Landing::atMoment) text += std::to_string(plan.index);
    return text;
}

// Formats a pin may take, in the order they are tried: the first it takes
// runs, and a format change goes to the next of another rate or size.
const Format Formats[] = {
    ossim::pcmFormat(48000, 16, 2),           ossim::pcmFormat(48000, 16, 1, 16, 0x4),
    ossim::pcmFormat(48000, 16, 1),           ossim::pcmFormat(44100, 16, 2),
    ossim::pcmFormat(44100, 16, 1, 16, 0x4),  ossim::pcmFormat(48000, 24, 2),
    ossim::pcmFormat(96000, 16, 2),           ossim::pcmFormat(96000, 16, 1, 16, 0x4),
    ossim::pcmFormat(96000, 24, 2),           ossim::pcmFormat(48000, 16, 8, 16, 0x63F), // 7.1
    ossim::pcmFormat(44100, 16, 8, 16, 0x63F)};

// What the device played (this run's part of its stream) and the engine
// captured.
struct Played {
    usbsim::Bytes heard;
    std::uint64_t captured = 0;
};

// One device model on a system of its own with the driver loaded.
class Race {
public:
    explicit Race(const entry_test::DeviceModel& model)
        : m_rig(model.describe()), m_out(m_rig.Endpoint(false)) {}

    // The formats each pin takes, found on the first plug; then what the
    // device plays fresh.
    void Prepare() {
        ASSERT_NO_FATAL_FAILURE(m_rig.LoadAndPlug());
        ASSERT_NO_FATAL_FAILURE(m_rig.OpenFilters());
        for (EnginePins::Pin pin : {EnginePins::render, EnginePins::capture}) {
            std::vector<Format> taken;
            for (const Format& format : Formats)
                if (m_rig.Open(pin, format) == STATUS_SUCCESS) {
                    taken.push_back(format);
                    m_rig.pins[pin].close();
                }
            ASSERT_FALSE(taken.empty()) << "no format for pin " << pin;
            const auto shape = [](const Format& f) {
                return std::pair(f.WaveFormatExt.Format.nSamplesPerSec,
                                 f.WaveFormatExt.Format.wBitsPerSample);
            };
            m_formats[pin] = m_others[pin] = taken.front();
            for (const Format& format : taken)
                if (shape(format) != shape(taken.front())) {
                    m_others[pin] = format;
                    break;
                }
        }
        m_rig.Close();
        ASSERT_EQ(m_rig.system.remove(), STATUS_SUCCESS);
        m_fresh = Play();
        ASSERT_FALSE(m_fresh.heard.empty()) << "the device heard nothing";
        ASSERT_GT(m_fresh.captured, 0u) << "nothing was captured";
    }

    // Plug, both pins running, the device gone where the plan puts it, the
    // engine's call; then the system finishes as after a surprise removal
    // (pins and filters closed, remove), and the device comes back. Whether
    // the removal landed inside the call, and the call's status.
    bool Round(const RoundPlan& plan, NTSTATUS* status) {
        SCOPED_TRACE(Describe(plan));
        const std::uint64_t serial = kernel::poolAllocationSerial();
        const std::size_t threads = kernel::runningSystemThreads();
        ossim::SimulatedSystem& system = m_rig.system;
        EXPECT_EQ(system.plug(), STATUS_SUCCESS);
        m_rig.Start(m_formats);
        if (::testing::Test::HasFatalFailure()) return false;
        system.step(milliseconds(20));
        ossim::WaveStream& pin = m_rig.pins[plan.pin];
        if (plan.operation == Operation::open) {
            EXPECT_EQ(system.call([&pin] {
                pin.close();
                return STATUS_SUCCESS;
            }),
                      STATUS_SUCCESS);
        }
        bool landed = false;
        *status = RunCall(plan, &landed);
        EXPECT_NE(*status, kernel::STATUS_PENDING) << "the engine's call still blocks";
        // An open the removal outran fails with the pin's status and leaves
        // no pin; one that ran ahead of it may have its pin, which the
        // removal then takes. A pin whose device left takes no step.
        const bool opens =
            plan.operation == Operation::open || plan.operation == Operation::formatChange;
        const bool outran =
            plan.landing == Landing::before || (plan.landing == Landing::atMoment && landed);
        if ((opens && outran) ||
            (plan.operation == Operation::stop && plan.landing == Landing::before)) {
            EXPECT_EQ(*status, STATUS_DEVICE_NOT_CONNECTED);
        }
        if (opens) {
            EXPECT_TRUE(*status == STATUS_SUCCESS || *status == STATUS_DEVICE_NOT_CONNECTED)
                << std::hex << *status;
            EXPECT_EQ(pin.isOpen(), *status == STATUS_SUCCESS);
        }
        system.step(milliseconds(5));
        m_rig.Close();
        entry_test::ExpectDeviceRemovedClean(system, threads, serial, "after the remove");

        system.bus().replug();
        const Played again = Play();
        EXPECT_EQ(again.captured, m_fresh.captured) << "frames captured";
        EXPECT_TRUE(again.heard == m_fresh.heard) << "the device played otherwise than fresh";
        entry_test::ExpectNoBlocksSince(serial, "after it came back");
        return landed;
    }

private:
    // Plugged, both pins run 40 ms, the device removed in order.
    Played Play() {
        ossim::SimulatedSystem& system = m_rig.system;
        m_rig.rampNext = 1;
        m_rig.captured = 0;
        const std::size_t before = system.bus().isochronous().sink(m_out).stream().size();
        EXPECT_EQ(system.plug(), STATUS_SUCCESS);
        m_rig.Start(m_formats);
        Played played;
        if (!::testing::Test::HasFatalFailure()) {
            system.step(milliseconds(40));
            const usbsim::Bytes& heard = system.bus().isochronous().sink(m_out).stream();
            played = {
                {heard.begin() + static_cast<std::ptrdiff_t>(heard.size() >= before ? before : 0),
                 heard.end()},
                m_rig.captured};
        }
        m_rig.Close();
        EXPECT_EQ(system.remove(), STATUS_SUCCESS);
        return played;
    }

    // The device pulled out: the bus loses it, then surprise removal.
    void Remove() {
        m_rig.system.bus().unplug();
        EXPECT_EQ(m_rig.system.host().surpriseRemove(m_rig.system.device()), STATUS_SUCCESS);
    }

    std::function<NTSTATUS()> CallOf(const RoundPlan& plan) {
        const EnginePins::Pin pin = plan.pin;
        ossim::WaveStream& stream = m_rig.pins[pin];
        switch (plan.operation) {
        case Operation::open:
            return [this, pin] { return m_rig.Open(pin, m_formats[pin]); };
        case Operation::close:
            return [&stream] {
                stream.close();
                return STATUS_SUCCESS;
            };
        case Operation::formatChange:
            return [this, pin, &stream] {
                stream.close();
                return m_rig.Open(pin, m_others[pin]);
            };
        case Operation::stop:
            break;
        }
        return [&stream] {
            NTSTATUS status = STATUS_SUCCESS;
            for (ks::KsState step : {ks::KsState::Pause, ks::KsState::Acquire, ks::KsState::Stop})
                if (status == STATUS_SUCCESS) status = stream.setState(step);
            return status;
        };
    }

    // The call on a system thread with the removal where the plan puts it;
    // its status (STATUS_PENDING: it still blocked after the bound).
    NTSTATUS RunCall(const RoundPlan& plan, bool* landed) {
        ossim::WaveStream& pin = m_rig.pins[plan.pin];
        bool removed = plan.landing == Landing::before || plan.landing == Landing::atOnce;
        if (plan.landing == Landing::before) Remove();
        // At a moment the call's thread waits until the removal is done.
        kernel::Event done(kernel::EventType::Notification, false);
        std::atomic<bool> requested{false};
        int moments = 0;
        if (plan.landing == Landing::atMoment)
            pin.setMomentHook([&](ossim::WaveStream::Moment) {
                if (moments++ != plan.index) return;
                requested = true;
                (void)kernel::waitForSingleObject(done, kernel::Timeout::infinite());
            });
        std::latch start(plan.landing == Landing::atOnce ? 2 : 0);
        std::thread removal;
        if (plan.landing == Landing::atOnce) {
            removal = std::thread([&] {
                start.arrive_and_wait();
                Remove();
            });
            start.arrive_and_wait();
        }
        int frames = 0;
        const NTSTATUS status = ossim::callOnSystemThread(
            m_rig.system.clock(), CallOf(plan),
            [&] {
                if (!removed &&
                    (requested || (plan.landing == Landing::intoCall && ++frames == plan.index))) {
                    Remove();
                    removed = *landed = true;
                    done.set();
                }
                m_rig.system.step(milliseconds(1));
            },
            CallFrames);
        if (removal.joinable()) removal.join();
        pin.setMomentHook({});
        if (!removed) Remove();
        return status;
    }

    EnginePins m_rig;
    const std::uint8_t m_out;
    Format m_formats[2]{};
    Format m_others[2]{};
    Played m_fresh;
};

class WaveRemovalRace : public testing::TestWithParam<entry_test::DeviceModel> {};

TEST_P(WaveRemovalRace, ARemovalRacingAPinsOpenCloseFormatChangeOrStopLeavesNothing) {
    const entry_test::Baseline before = entry_test::TakeBaseline();
    {
        Race race(GetParam());
        ASSERT_NO_FATAL_FAILURE(race.Prepare());
        int rounds = 0;
        int landed = 0;
        int removalFirst = 0; // at once: the call found the device gone
        for (EnginePins::Pin pin : {EnginePins::render, EnginePins::capture})
            for (Operation operation :
                 {Operation::open, Operation::close, Operation::formatChange, Operation::stop}) {
                NTSTATUS status = STATUS_SUCCESS;
                const auto round = [&](Landing landing, int index) {
                    ++rounds;
                    const bool in = race.Round({pin, operation, landing, index}, &status);
                    landed += in ? 1 : 0;
                    return in;
                };
                round(Landing::before, 0);
                // Every moment of the call, until the call has no more.
                int moments = 0;
                while (round(Landing::atMoment, moments)) ++moments;
                EXPECT_GT(moments, 0) << Describe({pin, operation}) << ": no moment met";
                if (operation != Operation::open)
                    for (int frames : FramesInto) round(Landing::intoCall, frames);
                for (int i = 0; i < RoundsAtOnce; ++i) {
                    round(Landing::atOnce, 0);
                    removalFirst += status == STATUS_DEVICE_NOT_CONNECTED ? 1 : 0;
                }
                if (testing::Test::HasFailure()) return; // the first round that fails tells
            }
        std::printf("%s: %d rounds, %d with the removal inside the call, %d of %d at once with "
                    "the call finding the device gone\n",
                    GetParam().name, rounds, landed, removalFirst, 8 * RoundsAtOnce);
    }
    entry_test::ExpectNothingLeft(before, "after the unload");
}

INSTANTIATE_TEST_SUITE_P(Models, WaveRemovalRace, testing::ValuesIn(entry_test::DeviceModels),
                         entry_test::ModelName);

} // namespace
