/*
 * Tests how a feature unit builds, chains and drives its controls, and how their values are
 * cached, clamped, persisted and named. SetUp initializes a HAL and stores the feature unit
 * descriptor against it. The fake unit's controls map, keyed by selector, supplies each control's
 * per-channel values, range and device status codes. Its log records each set request as "set
 * selector/channel=value". Tests bind controls by selector, then check results through
 * GetLevel/GetOnOff, the log and the persisted channel setting.
 */
#include "driver/common/settings_store.h"
#include "driver/devmodel/control_settings.h"
#include "driver/devmodel/level_controls.h"
#include "driver/devmodel/switch_controls.h"
#include "driver/engine/control_change.h"
#include "driver/tests/engine_test_doubles.h"
#include "driver/tests/settings_test_device.h"
#include "entity_test_support.h"
#include "fake_feature_unit.h"
#include "platform/kernel/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace devmodel_test;
using Log = std::vector<std::string>;

struct FeatureControls : SettingsTestDevice {
    void SetUp() override {
        SettingsTestDevice::SetUp();
        // Init runs first because StoreDescriptor is handed this same HAL.
        ASSERT_EQ(hal->Init(nullptr, m_pFunction, nullptr, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(unit->StoreDescriptor(FeatureUnitDescriptor, static_cast<IAudioHal*>(hal.get())),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        // Clears any refused allocation armed by failPoolRequest so it cannot reach the base
        // teardown or a later test.
        kernel::clearPoolFaults();
        SettingsTestDevice::TearDown();
    }

    // A bind failure is only an EXPECT, so the control is returned either way. The caller owns it
    // and wraps it in Held. The default id 7 is the node id whose settings Persisted reads.
    template <class Control> Control* Bound(std::uint8_t selector, std::uint32_t id = 7) {
        Control* control = Make<Control>(id);
        EXPECT_EQ(
            control->Bind(static_cast<IFeatureUnitSwitch*>(unit.get()), selector, m_pFunction),
            STATUS_SUCCESS);
        return control;
    }
    std::int32_t Persisted(std::uint32_t id, std::uint32_t channel, std::uint32_t mode = 0) {
        // Fill value: AccessChannelSetting's status is ignored, so a read that finds no setting
        // returns this pattern rather than a plausible zero.
        std::int32_t value = 0x5A5A5A5A;
        AccessChannelSetting(m_pFunction, SETTING_READ, &value, sizeof(value), id, mode, channel);
        return value;
    }

    Held<CPlainHal> hal{Make<CPlainHal>()};
    Held<CFakeFeatureUnit> unit{Make<CFakeFeatureUnit>()};
};

// The maximum comes before the minimum, so Level({0, 0}, 0, -64 * Db, 256) means two channels at
// 0, a range from -64 dB up to 0, and resolution 256.
FakeControl Level(std::vector<std::int32_t> values, std::int32_t maximum, std::int32_t minimum,
                  std::int32_t resolution) {
    return {std::move(values), maximum, minimum, resolution};
}

TEST_F(FeatureControls, ControlsFollowTheSelectorOrderWithConsecutiveIds) {
    // This node is added first, so the HAL's child count below includes it.
    Held<CAudioNode> earlier(Make<CAudioNode>(0u, 0u));
    ASSERT_EQ(hal->AddChildObject(earlier.get()), STATUS_SUCCESS);
    unit->controls[7] = {{0, 0}};
    unit->controls[1] = {{0, 0}};
    unit->controls[2] = Level({0, 0}, 0, -64 * Db, 256);
    // Selector 6 has one channel but no control class, so CreateControls must skip it without
    // failing.
    unit->controls[6] = {{0}}; // no control class: left out
    ASSERT_EQ(unit->CreateControls(hal.get()), STATUS_SUCCESS);
    ASSERT_EQ(unit->ChainItems(), STATUS_SUCCESS);

    std::vector<std::uint32_t> ids;
    for (IAudioNode* item : Items(*unit.get())) ids.push_back(item->GetId());
    EXPECT_EQ(
        ItemTypes(*unit.get()),
        (std::vector<std::uint32_t>{item_type::automaticGain, item_type::volume, item_type::mute}));
    // Ids follow selector order: mute at 1 gets 1, volume at 2 gets 2, automatic gain at 7 gets 3.
    // The chained item list runs the other way.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 2, 1}));
    // Four children: the earlier node plus the three controls.
    EXPECT_EQ(hal->GetChildCount(), 4u);
    std::uint32_t output = 0;
    EXPECT_EQ(unit->GetOutputNodeId(&output), STATUS_SUCCESS);
    // The mute control, id 1, is the unit's output node.
    EXPECT_EQ(output, 1u);
}

TEST_F(FeatureControls, AUnitWithoutMuteGetsNoControls) {
    unit->controls[2] = Level({0}, 0, -64 * Db, 256);
    // With no mute at selector 1, creation fails as a whole and nothing reaches the HAL.
    EXPECT_EQ(unit->CreateControls(hal.get()), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(hal->GetChildCount(), 0u);
}

TEST_F(FeatureControls, EveryRefusedAllocationLeavesAConsistentUnit) {
    // Refuses the nth pool request for n = 1, 2, ... until CreateControls makes fewer than n
    // requests, so every allocation point is refused once.
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const std::size_t liveBefore = kernel::poolLiveBlocks();
        bool exhausted = false;
        {
            // A fresh HAL and unit for each n, so no state from a refused run carries over.
            Held<CPlainHal> fresh(Make<CPlainHal>());
            ASSERT_EQ(fresh->Init(nullptr, m_pFunction, nullptr, nullptr), STATUS_SUCCESS);
            Held<CFakeFeatureUnit> other(Make<CFakeFeatureUnit>());
            ASSERT_EQ(
                other->StoreDescriptor(FeatureUnitDescriptor, static_cast<IAudioHal*>(fresh.get())),
                STATUS_SUCCESS);
            other->controls[1] = {{0, 0}};
            other->controls[2] = Level({0, 0}, 0, -64 * Db, 256);
            other->controls[3] = Level({0, 0}, 12 * Db, -12 * Db, Db / 4);
            const std::uint64_t start = kernel::poolRequestCount();
            kernel::failPoolRequest(n);
            const NTSTATUS status = other->CreateControls(fresh.get());
            // Exhausted means the armed fault was never reached. If a full run makes five
            // requests, n = 6 is the first such run, and its status must be success.
            exhausted = kernel::poolRequestCount() - start < n;
            kernel::clearPoolFaults();
            std::uint32_t items = 0;
            // The item count must stay readable after any refused allocation.
            ASSERT_EQ(other->GetItemCount(&items), STATUS_SUCCESS);
            if (exhausted) {
                EXPECT_EQ(status, STATUS_SUCCESS);
            }
            // A failed add may leave its control in the HAL's list alone. A
            // control left out keeps its node id: the next comes where a
            // full start puts it.
            if (kernel::succeeded(status)) {
                ASSERT_GE(items, 1u);
                EXPECT_EQ(Items(*other.get()).back()->GetType(), item_type::mute);
                EXPECT_EQ(fresh->GetChildCount(), 3u);
                for (IAudioNode* item : Items(*other.get())) {
                    const std::uint32_t type = item->GetType();
                    EXPECT_EQ(item->GetId(), type == item_type::mute     ? 0u
                                             : type == item_type::volume ? 1u
                                                                         : 2u);
                }
            }
        }
        // Once the scope ends, every block allocated during the run must be freed again, whatever
        // failed.
        EXPECT_EQ(kernel::poolLiveBlocks(), liveBefore);
        if (exhausted) {
            EXPECT_GT(n, 4u); // every control's allocations were refused once
            break;
        }
    }
}

TEST_F(FeatureControls, LevelWritesClampTruncateAndKeepTheWantedValue) {
    struct Case {
        const char* name;
        std::uint8_t selector;
        FakeControl device;
        std::int32_t wanted;
        std::int32_t sent;
        std::int32_t cached;
    };
    // With resolution Db / 2 this truncates toward zero to -10 dB on the wire, while the cache and
    // setting keep the full value.
    const std::int32_t w = -(10 * Db + Db * 3 / 10); // -10.3 dB
    // Above the range, the write and the cache both clamp to the maximum; below, to the minimum.
    // Volume passes MinusInfinity through. Bass sends its minimum but caches MinusInfinity.
    // Resolution 0 sends the value untouched.
    const Case cases[] = {
        {"volume above the range", 2, Level({-Db}, 0, -64 * Db, 256), 6 * Db, 0, 0},
        {"volume below the range", 2, Level({-Db}, 0, -64 * Db, 256), -70 * Db, -64 * Db, -64 * Db},
        {"volume silence passes on", 2, Level({-Db}, 0, -64 * Db, 256), MinusInfinity,
         MinusInfinity, MinusInfinity},
        {"bass silence sends the minimum", 3, Level({0}, 12 * Db, -12 * Db, Db / 4), MinusInfinity,
         -12 * Db, MinusInfinity},
        {"truncated toward zero", 2, Level({0}, 0, -64 * Db, Db / 2), w, -10 * Db, w},
        {"resolution 0 sends the value", 2, Level({0}, 0, -64 * Db, 0), w, w, w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the map and log so each case sees only its own selector and a single set request.
        unit->controls.clear();
        unit->controls[c.selector] = c.device;
        unit->log.clear();
        // The base pointer owns either a volume or a bass control, so one code path drives both.
        Held<CUacLevelControl> control(
            c.selector == 2 ? static_cast<CUacLevelControl*>(Bound<CUacVolumeControl>(2))
                            : Bound<CUacBassControl>(3));
        EXPECT_EQ(control->SetLevel(0, c.wanted), STATUS_SUCCESS);
        EXPECT_EQ(unit->log,
                  Log{"set " + std::to_string(c.selector) + "/0=" + std::to_string(c.sent)});
        std::int32_t cached = 0;
        EXPECT_EQ(control->GetLevel(0, &cached), STATUS_SUCCESS);
        EXPECT_EQ(cached, c.cached);
        // The persisted value matches the cached value, not the one sent.
        EXPECT_EQ(Persisted(7, 0), c.cached);
    }
}

TEST_F(FeatureControls, ARefusedLevelWriteChangesNothingButSucceeds) {
    unit->controls[2] = Level({-Db, -Db}, 0, -64 * Db, 256);
    Held<CUacVolumeControl> control(Bound<CUacVolumeControl>(2));
    // The stall is set after Bind so binding still reads the device normally.
    unit->controls[2].setStatus = DeviceStall;
    EXPECT_EQ(control->SetLevel(1, -3 * Db), STATUS_SUCCESS);
    std::int32_t cached = 0;
    EXPECT_EQ(control->GetLevel(1, &cached), STATUS_SUCCESS);
    // The refused write leaves the cache at the device's -1 dB even though SetLevel reported
    // success.
    EXPECT_EQ(cached, -Db);
    // Channel 2 is outside the two-channel control, so both calls are rejected.
    EXPECT_EQ(control->SetLevel(2, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control->GetLevel(2, &cached), STATUS_INVALID_PARAMETER);
}

TEST_F(FeatureControls, ByteWritesFollowTheirKindsRule) {
    struct Case {
        const char* name;
        std::uint8_t selector;
        NTSTATUS device;
        // The four cases contrast the two kinds: mute caches and persists the new value even when
        // the device refuses, while the vendor switch changes nothing on refusal.
        std::uint8_t cachedAfter; // the control starts at 0 and is set to 1
    };
    const Case cases[] = {
        {"mute taken", 1, STATUS_SUCCESS, 1},
        {"mute refused still changes", 1, DeviceStall, 1},
        {"vendor switch taken", 144, STATUS_SUCCESS, 1},
        {"vendor switch refused changes nothing", 144, DeviceStall, 0},
    };
    std::uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id; // each case its own settings
        unit->controls.clear();
        unit->controls[c.selector] = {{0, 0}};
        Held<CUacSwitchControl> control(
            c.selector == 1 ? static_cast<CUacSwitchControl*>(Bound<CUacMuteControl>(1, id))
                            : Bound<CUacVendorSwitchControl>(144, id));
        unit->controls[c.selector].setStatus = c.device;
        EXPECT_EQ(control->SetOnOff(1, 1), STATUS_SUCCESS);
        std::uint8_t cached = 9;
        EXPECT_EQ(control->GetOnOff(1, &cached), STATUS_SUCCESS);
        EXPECT_EQ(cached, c.cachedAfter);
        std::uint8_t persisted = 0;
        // Reads one byte for this case's id, mode 0, channel 1.
        AccessChannelSetting(m_pFunction, SETTING_READ, &persisted, 1, id, 0, 1);
        EXPECT_EQ(persisted, c.cachedAfter);
        // Channel 2 is out of range for the two-channel control.
        EXPECT_EQ(control->SetOnOff(2, 1), STATUS_INVALID_PARAMETER);
    }
}

TEST_F(FeatureControls, APersistedValueReplacesTheDevicesAtBind) {
    // Written before Bind so binding finds it for id 7, mode 0, channel 1.
    const std::int32_t stored = -20 * Db;
    ASSERT_EQ(AccessChannelSetting(m_pFunction, SETTING_WRITE, const_cast<std::int32_t*>(&stored),
                                   sizeof(stored), 7, 0, 1),
              STATUS_SUCCESS);
    unit->controls[2] = Level({-Db, -Db}, 0, -64 * Db, 256);
    Held<CUacVolumeControl> control(Bound<CUacVolumeControl>(2));
    std::int32_t values[2] = {};
    EXPECT_EQ(control->GetLevel(0, &values[0]), STATUS_SUCCESS);
    EXPECT_EQ(control->GetLevel(1, &values[1]), STATUS_SUCCESS);
    // Channel 0 has no stored value, so it keeps the device's -1 dB.
    EXPECT_EQ(values[0], -Db);
    EXPECT_EQ(values[1], stored);
    // The stored setting appears under the name built from id 7, mode 0 and channel 1.
    EXPECT_NE(DumpSettings().find("Unit07_ 0_1"), std::string::npos);
}

TEST_F(FeatureControls, VolumeReReadComparesEveryChannel) {
    struct Case {
        const char* name;
        std::int32_t resolution;
        std::vector<std::int32_t> deviceAfter; // the control caches w on both
        NTSTATUS expected;
        std::vector<std::int32_t> cachedAfter;
    };
    const std::int32_t w = -(10 * Db + Db * 3 / 10); // -10.3 dB
    // ReadFromDevice reports STATUS_UNSUCCESSFUL when no channel differs from the cache.
    const NTSTATUS Unchanged = STATUS_UNSUCCESSFUL;
    // With resolution Db / 2, a device at -10 dB matches a cached w, because w truncates to -10
    // dB. A change on channel 1 alone updates only channel 1. With resolution 0 the comparison is
    // exact.
    const Case cases[] = {
        {"nothing changed", Db / 2, {-10 * Db, -10 * Db}, Unchanged, {w, w}},
        {"a later channel changed", Db / 2, {-10 * Db, -3 * Db}, STATUS_SUCCESS, {w, -3 * Db}},
        {"no resolution, nothing changed", 0, {w, w}, Unchanged, {w, w}},
        {"no resolution, first changed", 0, {-Db, w}, STATUS_SUCCESS, {-Db, w}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit->controls[2] = Level({0, 0}, 0, -64 * Db, c.resolution);
        Held<CUacVolumeControl> control(Bound<CUacVolumeControl>(2));
        ASSERT_EQ(control->SetLevel(0, w), STATUS_SUCCESS);
        ASSERT_EQ(control->SetLevel(1, w), STATUS_SUCCESS);
        // Replaces the device's values only after both channels have cached w.
        unit->controls[2].values = c.deviceAfter;
        EXPECT_EQ(control->ReadFromDevice(), c.expected);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            std::int32_t cached = 0;
            EXPECT_EQ(control->GetLevel(channel, &cached), STATUS_SUCCESS);
            EXPECT_EQ(cached, c.cachedAfter[channel]);
            EXPECT_EQ(Persisted(7, channel), c.cachedAfter[channel]);
        }
    }
}

TEST_F(FeatureControls, ToneReReadStopsAtTheFirstFailure) {
    unit->controls[3] = Level({0, 0}, 12 * Db, -12 * Db, Db / 4);
    Held<CUacBassControl> control(Bound<CUacBassControl>(3));
    unit->controls[3].values = {3 * Db, 4 * Db};
    // A good re-read replaces both cached channels with the device's values.
    EXPECT_EQ(control->ReadFromDevice(), STATUS_SUCCESS);
    std::int32_t cached = 0;
    EXPECT_EQ(control->GetLevel(1, &cached), STATUS_SUCCESS);
    EXPECT_EQ(cached, 4 * Db);
    unit->controls[3].getStatus = DeviceStall;
    // Once reads stall, the device's status is returned as is.
    EXPECT_EQ(control->ReadFromDevice(), DeviceStall);
}

TEST_F(FeatureControls, GainPadSetsEveryChannelForTheAllChannel) {
    unit->controls[12] = Level({0, 0, 0}, 6 * Db, -6 * Db, Db);
    Held<CUacGainPadControl> control(Bound<CUacGainPadControl>(12));
    EXPECT_EQ(control->SetLevel(AllChannels, 3 * Db), STATUS_SUCCESS);
    // The same raw value for 3 dB is sent to each of the three channels in order.
    EXPECT_EQ(unit->log, (Log{"set 12/0=196608", "set 12/1=196608", "set 12/2=196608"}));
    std::int32_t cached = 0;
    EXPECT_EQ(control->GetLevel(AllChannels, &cached), STATUS_SUCCESS);
    // AllChannels also reads back the value that was set.
    EXPECT_EQ(cached, 3 * Db);
}

// Matches the callback signature: context is the vector to fill and argument1 the message. Only
// control-change messages are recorded, by node id.
void CountChange(void* context, void* argument1, void*) {
    auto* seen = static_cast<std::vector<std::uint32_t>*>(context);
    const auto* message = static_cast<const ControlChangeMessage*>(argument1);
    if (IsControlChange(*message)) seen->push_back(message->nodeId);
}

TEST_F(FeatureControls, ANarrowChannelModeReloadsTwoChannelsAndAnnounces) {
    unit->controls[2] = Level({0, 0, 0, 0, 0, 0}, 0, -64 * Db, 256);
    Held<CUacVolumeControl> control(Bound<CUacVolumeControl>(2));
    for (std::uint32_t channel = 0; channel < 6; ++channel) {
        // Channel n is stored as -(n + 1) dB in mode 3, so each channel's value is distinct in the
        // log.
        std::int32_t stored = -static_cast<std::int32_t>(channel + 1) * Db;
        ASSERT_EQ(AccessChannelSetting(m_pFunction, SETTING_WRITE, &stored, sizeof(stored), 7, 3,
                                       channel),
                  STATUS_SUCCESS);
    }
    unit->log.clear();
    std::vector<std::uint32_t> seen;
    kernel::CallbackRegistration* registration =
        kernel::registerCallback(*hal->GetCallbackObject(), &CountChange, &seen);
    EXPECT_EQ(control->SetChannelMode(3, hal->GetCallbackObject()), STATUS_SUCCESS);
    // Unregistered before seen goes out of scope, since the registration points at it.
    kernel::unregisterCallback(registration);
    // Mode 3 reloads only channels 0 and 1, sending their stored -1 dB and -2 dB.
    EXPECT_EQ(unit->log, (Log{"set 2/0=-65536", "set 2/1=-131072"}));
    // Exactly one change is announced, for node 7.
    EXPECT_EQ(seen, std::vector<std::uint32_t>{7});
}

TEST_F(FeatureControls, SettingsAreNamedByNodeModeAndChannel) {
    std::uint32_t value = 0x01020304;
    io::DeviceObject* device = m_pFunction;
    // The same value is written under four differently built names: two channel settings, one unit
    // setting and one terminal setting.
    ASSERT_EQ(AccessChannelSetting(device, SETTING_WRITE, &value, 4, 7, 3, 12), STATUS_SUCCESS);
    ASSERT_EQ(AccessChannelSetting(device, SETTING_WRITE, &value, 4, 123, 10, 0), STATUS_SUCCESS);
    ASSERT_EQ(AccessUnitSetting(device, SETTING_WRITE, &value, 4, 4), STATUS_SUCCESS);
    ASSERT_EQ(AccessTerminalSetting(device, SETTING_WRITE, &value, 4, 3), STATUS_SUCCESS);
    const std::string settings = DumpSettings();
    // Each name is searched for with quotes around it, so only a whole name matches. Id 7 prints
    // as "07" and mode 3 as " 3", but id 123 and mode 10 print at full width. Unit setting 4 gives
    // "Unit04_" and terminal 3 gives "UACUnit03".
    for (const char* name : {"Unit07_ 3_12", "Unit123_10_0", "Unit04_", "UACUnit03"})
        EXPECT_NE(settings.find(std::string("\"") + name + "\""), std::string::npos) << name << "\n"
                                                                                     << settings;
}

} // namespace
