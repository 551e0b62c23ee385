// The panel's idle loop over several simulated minutes: the poll with the
// driver-configuration client on the library stand-in and the silent
// simulated headset, whose button reads run out on the simulated clock. What
// the heap holds after the first minute it still holds after the fifth: a
// panel that sits in the tray all day does not grow.

#include "panel/device_engine.h"
#include "panel/tests/driver_sdk_fixture.h"
#include "panel/tests/engine_fakes.h"
#include "panel/tests/panel_sim_fixture.h"

#include <malloc.h>

#include <optional>

namespace {

using namespace panel_test;
using namespace panel;

constexpr std::uint64_t kMinuteMs = 60'000;

// Small blocks in use and the large ones the allocator maps on their own: a
// log that grows in one block moves to a mapping of its own past 128 kB.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class IdlePanel : public SilentHeadsetOnSim {
protected:
    void SetUp() override {
        SilentHeadsetOnSim::SetUp();
        mixcore.reset();
        // Neither stand-in keeps a log the test does not read.
        mixcore.keepLog(0);
        hidsim::keepLog(false);
    }
    void TearDown() override {
        engine.reset();
        PanelOnSim::TearDown();
    }

    MixcoreControl mixcore{programFolder()};
    RecordingMessages messages;
    DriverSdk sdk{programFolder(), sleeper, messages};
    ProfileStore profiles{path("profile.ini")};
    RecordingPage page;
    std::unique_ptr<DeviceEngine> engine = std::make_unique<DeviceEngine>(
        DeviceEngine::Parts{devices, hid, profiles, sdk, page, sleeper, nullptr});
};

TEST_F(IdlePanel, TheHeapHoldsNoMoreAfterFiveMinutesThanAfterOne) {
    std::optional<std::size_t> atMinute1, atMinute5;
    int cyclesChecked = 0;
    // The client asks before every property call; the poll's reads are the
    // first calls of a cycle after the button read moved the clock on.
    sdk.setConnectionTest([&] {
        const std::uint64_t now = hidsim::nowMs();
        if (!atMinute1 && now >= kMinuteMs) atMinute1 = heapInUse();
        if (!atMinute5 && now >= 5 * kMinuteMs) {
            atMinute5 = heapInUse();
            devices.stopPoll = true;
        }
        ++cyclesChecked;
        return true;
    });
    sdk.reload();
    sdk.initDriver();
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    engine->sync(1);
    engine->pollLoop();

    ASSERT_TRUE(atMinute1 && atMinute5) << "the poll ran five simulated minutes";
    EXPECT_GE(engine->pollCount(), 3000) << "one cycle per 100 ms button read";
    EXPECT_LE(page.calls().size(), 11u) << "after the first cycles' volumes the poll stays idle";
    // Four minutes of about 2,400 cycles: a byte a cycle would show.
    EXPECT_LT(*atMinute5, *atMinute1 + 1024)
        << "minute 1: " << *atMinute1 << " bytes, minute 5: " << *atMinute5;
    RecordProperty("heapAtMinute1", static_cast<int>(*atMinute1));
    RecordProperty("heapAtMinute5", static_cast<int>(*atMinute5));
}

} // namespace
