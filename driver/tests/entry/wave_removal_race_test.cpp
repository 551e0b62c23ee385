// The device pulled out while the audio engine opens a pin, closes it,
// changes its format or steps it down to STOP, on every device model, for
// both pins: before the call, at each moment between its steps, some frames
// into a call that waits on the bus, and at once on real threads for a few
// rounds. Every call ends, an open the removal outran fails with the pin's
// status, nothing of the device is left, and the device plugged in again
// plays and captures as it did fresh. Built with HEADSET_LONG_TESTS, the
// same runs as a soak with many more rounds at once (label long).
#include "driver/tests/entry/wave_removal_race.h"
#include "platform/kernel/status.h"
#include "sim/usb/fixtures.h"
#include "testkit/sanitizers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using removal_race::Landing;
using removal_race::Model;
using removal_race::Operation;
using removal_race::RoundPlan;

#ifdef WAVE_REMOVAL_RACE_SOAK
constexpr int RoundsAtOnce = 200;
#else
// Rounds of the call and the removal at once on real threads, per pin and
// call; fewer under the sanitizers, which slow every round.
constexpr int RoundsAtOnce = testkit::threadSanitizer || testkit::addressSanitizer ? 1 : 3;
#endif
// Frames into a call that waits on the bus at which the removal comes.
constexpr int FramesInto[] = {1, 3};

class WaveRemovalRace : public testing::TestWithParam<Model> {};

TEST_P(WaveRemovalRace, ARemovalRacingAPinsOpenCloseFormatChangeOrStopLeavesNothing) {
    removal_race::RaceRig rig(GetParam());
    ASSERT_NO_FATAL_FAILURE(rig.Prepare());
    int rounds = 0;
    int landed = 0;
    int atOnce = 0;
    int removalFirst = 0; // at once: the call found the device gone
    for (const bool capturePin : {false, true})
        for (const Operation operation : removal_race::Operations) {
            RoundPlan plan{capturePin, operation, {}};
            const auto round = [&](Landing landing) {
                plan.landing = landing;
                const removal_race::RoundOutcome outcome = rig.Round(plan);
                ++rounds;
                landed += outcome.landedInCall ? 1 : 0;
                return outcome;
            };
            round({Landing::Kind::before, 0});
            // Every moment of the call, until the call has no more.
            int moments = 0;
            while (round({Landing::Kind::atMoment, moments}).landedInCall) ++moments;
            EXPECT_GT(moments, 0) << removal_race::Describe(plan) << ": no moment met";
            if (operation != Operation::open)
                for (const int frames : FramesInto) round({Landing::Kind::intoCall, frames});
            for (int i = 0; i < RoundsAtOnce; ++i, ++atOnce)
                removalFirst +=
                    round({Landing::Kind::atOnce, 0}).callStatus ==
                            static_cast<std::uint32_t>(kernel::STATUS_DEVICE_NOT_CONNECTED)
                        ? 1
                        : 0;
            if (testing::Test::HasFailure()) return; // the first round that fails tells
        }
    std::printf("%s: %d rounds, %d with the removal inside the call, %d at once on two threads "
                "(%d of them the call finding the device gone)\n",
                GetParam().name, rounds, landed, atOnce, removalFirst);
}

INSTANTIATE_TEST_SUITE_P(Models, WaveRemovalRace, testing::ValuesIn(entry_test::DeviceModels),
                         entry_test::ModelName);

} // namespace
