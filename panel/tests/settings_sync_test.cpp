/*
 * Tests SettingsSync against a simulated headset. Profiles are written into a ProfileStore backed
 * by an INI file, SettingsSync pushes them to the headset or reads them back, and the test checks
 * the simulator's state, its report log and the file. The fixture builds the store, the pointer
 * settings and the sync from PanelOnSim's devices and hid, so each test works on one headset and
 * one profile file. The autoSync cases compare the firmware's and the panel's time stamps, and
 * each case expects the current profile applied and both sides stamped with the clock's time. The
 * closing ProfileStore tests load files with no headset involved.
 */
#include "panel/factory_profile.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "panel/settings_sync.h"
#include "panel/tests/panel_sim_fixture.h"
#include "testkit/temp_folder.h"

#include <numeric>

namespace {

using namespace panel_test;
using namespace panel;

class SettingsSyncOnSim : public PanelOnSim {
protected:
    // Option block bytes 0..39 filled with distinct values and valid pointer codes.
    static OptionBlock sampleBlock(std::uint8_t seed) {
        // Value-initialised, so every byte past 42 is zero and two blocks from the same seed
        // compare equal.
        OptionBlock b{};
        // Byte i holds seed + i, wrapping modulo 256 through the cast. With seed 10, bytes 0..39
        // hold 10..49, which gives the expected settings 10..13, colour 6 as 46..48 and gaming
        // mode 49 in the first test.
        for (std::size_t i = 0; i < 40; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
        b[40] = 4;
        b[41] = 2;
        b[42] = 5;
        return b;
    }
    // Only bytes 64..127 are filled, with seed, seed + 1, and so on; the rest stay zero. Seed 100
    // puts 100 at byte 64, which the headset reports as keyBlock[0].
    static MatrixBlock sampleMatrix(std::uint8_t seed) {
        MatrixBlock m{};
        std::iota(m.begin() + 64, m.begin() + 128, seed);
        return m;
    }
    // Returns byte 1 of each write report in the simulator log, in log order. Reads and other
    // operations are skipped, so a run stopped after its first request gives a single code.
    static std::vector<std::uint8_t> codesSent() {
        std::vector<std::uint8_t> out;
        bool block = false;
        for (const auto& e : hidsim::log()) {
            if (e.op != hidsim::Op::Write) continue;
            if (block) { // a block's reports follow its header
                block = false;
                continue;
            }
            out.push_back(e.bytes[1]);
        }
        return out;
    }

    // Members are built in declaration order, and sync holds profiles and pointer, so both must be
    // declared before it.
    ProfileStore profiles{path("profile.ini")};
    IniPointerSettings pointer{path("pointer.ini")};
    SettingsSync sync{devices, hid, profiles, pointer};
};

TEST_F(SettingsSyncOnSim, AppliedBlocksComeBackThroughReadAll) {
    ASSERT_TRUE(profiles.setOption(2, sampleBlock(10)));
    ASSERT_TRUE(profiles.setMatrix(2, sampleMatrix(100)));
    ASSERT_TRUE(sync.applySettings(2));

    // Each expected value traces back to a seeded byte: settings are option bytes 0..3, colour 6
    // is bytes 36..38, gaming mode is byte 39 and keyBlock[0] is matrix byte 64.
    const hidsim::HeadsetState s = hidsim::state(headset);
    EXPECT_EQ(s.profile, 2);
    EXPECT_EQ(s.settings, (std::array<std::uint8_t, 4>{10, 11, 12, 13}));
    EXPECT_EQ(s.colours[6], (std::array<std::uint8_t, 3>{46, 47, 48}));
    EXPECT_EQ(s.gamingMode, 49);
    EXPECT_EQ(s.keyBlock[0], 100);

    // What the headset does not carry stays as it was: zeros, as in profile 2.
    ASSERT_TRUE(profiles.setOption(3, OptionBlock{}));
    // Profile 3 starts zeroed, so matching the whole sample shows that the read filled every
    // non-zero byte of profile 2's block and all of the matrix's key bytes.
    ASSERT_TRUE(sync.readAllSettings(3));
    OptionBlock back{};
    MatrixBlock matrixBack{};
    ASSERT_TRUE(profiles.option(3, back));
    ASSERT_TRUE(profiles.matrix(3, matrixBack));
    EXPECT_EQ(back, sampleBlock(10));
    EXPECT_EQ(matrixBack, sampleMatrix(100));
}

TEST_F(SettingsSyncOnSim, MacroSlotsWithBothMarkersErasedAreSkipped) {
    // Pointer codes the pointer settings take (the factory block's live EQ
    // codes at the same offsets are beyond them).
    ASSERT_TRUE(profiles.setOption(0, OptionBlock{}));
    // A slot of all 0xFF counts as erased. Slot 4 clears only byte 3 and slot 9 clears only byte
    // 2, so a slot is sent when either marker byte is not 0xFF.
    MacroBlock erased{};
    erased.fill(0xFF);
    for (unsigned slot = 0; slot < kMacroSlots; ++slot) profiles.setMacro(slot, erased);
    MacroBlock half = erased;
    half[3] = 0x00;
    profiles.setMacro(4, half);
    MacroBlock other = erased;
    other[2] = 0x00;
    profiles.setMacro(9, other);
    ASSERT_TRUE(sync.applySettings(0));
    const auto macros = writes();
    std::vector<int> sentSlots;
    // Keeps byte 3 of each write whose byte 1 is 0x05 and whose byte 4 is 3, provided byte 3 is a
    // valid slot index. Only the two marked slots may show up, in slot order.
    for (const auto& w : macros)
        if (w[1] == 0x05 && w[4] == 3 && w[3] < kMacroSlots) sentSlots.push_back(w[3]);
    EXPECT_EQ(sentSlots, (std::vector<int>{4, 9}));
    EXPECT_EQ(hidsim::state(headset).macros[4], half);
}

// kProfiles is one past the last index. All three calls must refuse it before any report is sent,
// which is why the log stays empty.
TEST_F(SettingsSyncOnSim, ProfilesBeyondTheLastAreRefused) {
    EXPECT_FALSE(sync.applySettings(kProfiles));
    EXPECT_FALSE(sync.readAllSettings(kProfiles));
    EXPECT_FALSE(sync.saveProfileBlocks(kProfiles));
    EXPECT_TRUE(hidsim::log().empty());
}

// profile0Read and currentRead say whether profile 0 and the current profile are expected to end
// holding the headset's bytes.
struct AutoSyncCase {
    const char* name;
    std::uint8_t firmwareFlag;
    std::int64_t firmwareTime, panelTime;
    bool profile0Read, currentRead;
};

// The table shows the rule: firmware that was never stamped (flag 0) has profile 0 read from it,
// firmware that is newer has the current profile read, and when the stamps are equal or the panel
// is newer nothing is read.
TEST_F(SettingsSyncOnSim, AutoSyncTakesTheNewerSideThenAppliesAndStamps) {
    const AutoSyncCase cases[] = {
        {"equal times", 1, 5000, 5000, false, false},
        {"panel newer", 1, 5000, 6000, false, false},
        // The profile file is shared by the cases: none saves the current
        // profile before the first that should.
        {"firmware never stamped, panel newer", 0, 5000, 6000, true, false},
        {"firmware newer", 1, 6000, 5000, false, true},
        {"firmware never stamped and newer", 0, 6000, 5000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hidsim::HeadsetState s;
        s.syncedFlag = c.firmwareFlag;
        // The stamp is stored big-endian. For example, 5000 is 0x00001388, giving {0x00, 0x00,
        // 0x13, 0x88}.
        const auto t = static_cast<std::uint32_t>(c.firmwareTime);
        s.timeStamp = {static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                       static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)};
        // 0xA1 marks a read from the headset. Every profile is reseeded with sampleBlock(0), whose
        // byte 0 is 0, so b[0] == 0xA1 means that profile was read.
        s.settings = {0xA1, 0xA2, 0xA3, 0xA4};
        hidsim::setState(headset, s);
        profiles.storeTimeFlag(c.panelTime);
        for (unsigned p = 0; p < kProfiles; ++p) profiles.setOption(p, sampleBlock(0));
        // Read after the profiles are reseeded, because the cases share one store and one file.
        const std::uint8_t current = profiles.profileId();

        ASSERT_TRUE(sync.autoSync());
        OptionBlock b0{}, bc{};
        profiles.option(0, b0);
        profiles.option(current, bc);
        EXPECT_EQ(b0[0] == 0xA1, c.profile0Read);
        EXPECT_EQ(bc[0] == 0xA1, c.currentRead);
        // The current profile went to the headset and both sides carry the new time.
        EXPECT_EQ(hidsim::state(headset).profile, current);
        EXPECT_EQ(hidsim::state(headset).timeStamp[0], 0x65);
        EXPECT_EQ(profiles.timeFlag(), clock.now.load());
        // A fresh store rereading the file proves that the stamp and the current profile were
        // saved to disk, not only kept in memory.
        ProfileStore reread(path("profile.ini"));
        reread.load();
        EXPECT_EQ(reread.timeFlag(), clock.now.load());
        OptionBlock saved{};
        reread.option(current, saved);
        EXPECT_EQ(saved[0] == 0xA1, c.currentRead);
    }
}

// A headset that stops answering used to be read as zeros into profile 0 and
// the current profile, which were then saved.
TEST_F(SettingsSyncOnSim, AutoSyncStopsUnsavedWhenARequestFails) {
    for (unsigned p = 0; p < kProfiles; ++p) profiles.setOption(p, sampleBlock(1));
    // Every feature request now fails, so autoSync has to stop at its first read.
    hidsim::setFeatureGetFails(headset, true);
    EXPECT_FALSE(sync.autoSync());
    OptionBlock b{};
    profiles.option(0, b);
    // Profile 0 in memory keeps the seeded block instead of taking zeros.
    EXPECT_EQ(b, sampleBlock(1));
    // Only the single 0x80 request went out before the stop.
    EXPECT_EQ(codesSent(), (std::vector<std::uint8_t>{0x80}));
    ProfileStore reread(path("profile.ini"));
    reread.load();
    OptionBlock saved{};
    reread.option(0, saved);
    // The file still gives the factory block, as a missing file does, so neither the seeded blocks
    // nor any read bytes were saved.
    EXPECT_EQ(saved, factoryOptionBlock());
}

TEST_F(SettingsSyncOnSim, AutoSyncDoesNothingWithoutAConnectedEntry) {
    // With no connected entry, autoSync sends nothing and the version stays at its dashed text.
    devices.curDid = -1;
    EXPECT_FALSE(sync.autoSync());
    EXPECT_TRUE(hidsim::log().empty());
    EXPECT_EQ(sync.versionText(), "Ver -----");
}

TEST_F(SettingsSyncOnSim, VersionTextShowsMajorAndMinorInHex) {
    struct Case {
        std::uint8_t major, minor;
        const char* text;
    };
    // Major and minor are shown as two lowercase hex digits each. The major is padded with a space
    // and the minor with a zero: 1 and 5 give " 1.05", while 0x1A and 0x0C give "1a.0c".
    for (const Case c : {Case{1, 5, "Ver  1.05"}, Case{0x1A, 0x0C, "Ver 1a.0c"}}) {
        SCOPED_TRACE(c.text);
        hidsim::HeadsetState s;
        s.versionMajor = c.major;
        s.versionMinor = c.minor;
        hidsim::setState(headset, s);
        // The result is not checked; only the version it reads from the headset matters here.
        sync.autoSync();
        EXPECT_EQ(sync.versionText(), c.text);
    }
}

TEST(ProfileStore, LoadCopiesAtMostABlockAndKeepsTheRest) {
    testkit::TempFolder folder;
    const QString path = pathIn(folder, "profile.ini");
    {
        QSettings ini(path, QSettings::IniFormat);
        QVariantList longList;
        for (int i = 0; i < 300; ++i) longList.append(i);
        ini.setValue("option/1", longList);
        ini.setValue("matrix/5", QVariantList{7, 8, 9});
        ini.setValue("macro/34", longList);
        ini.setValue("common/curProfile", 3);
        ini.setValue("common/timeFlag", 1700000000ull);
    }
    // The matrix set before load() shows whether a short stored list overwrites the whole block or
    // only its own length.
    ProfileStore store(path);
    MatrixBlock before{};
    before.fill(0x55);
    store.setMatrix(5, before);
    store.load();
    OptionBlock option{};
    store.option(1, option);
    // The 300-entry list is cut to the block: bytes 1 and 255 carry their indices.
    EXPECT_EQ(option[255], 255);
    EXPECT_EQ(option[1], 1);
    MatrixBlock matrix{};
    store.matrix(5, matrix);
    // The three stored values fill bytes 0..2, and byte 3 keeps the 0x55 set before loading.
    EXPECT_EQ(matrix[2], 9);
    EXPECT_EQ(matrix[3], 0x55);
    MacroBlock macro{};
    store.macro(34, macro);
    // A macro block takes 192 entries, the last being index 191.
    EXPECT_EQ(macro[191], 191);
    EXPECT_EQ(store.profileId(), 3);
    EXPECT_EQ(store.timeFlag(), 1700000000);
    // kMacroSlots is one past the last slot, so the getter refuses it.
    EXPECT_FALSE(store.macro(kMacroSlots, macro));
}

TEST(ProfileStore, AMissingFileLeavesFactoryBlocksAndProfileOne) {
    testkit::TempFolder folder;
    ProfileStore store(pathIn(folder, "none.ini"));
    store.load();
    OptionBlock option{};
    // Filled with 1 first, so that matching the factory block proves the getter wrote every byte.
    option.fill(1);
    store.option(0, option);
    EXPECT_EQ(option, factoryOptionBlock());
    EXPECT_EQ(store.profileId(), 1);
}

} // namespace
