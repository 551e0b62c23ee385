// The host's profile slots: what each stores in the current profile, what it
// sends to the driver client and the headset, and the profile file after it.

#include "panel/tests/view_fixture.h"

#include <algorithm>

namespace {

using namespace panel_test;
using namespace panel;

using Slot = void (View::*)(const QVariantList&);
using Stored = std::vector<std::pair<std::size_t, int>>;

// Appends (first + i, values[i]) to more, which is taken by value, so the caller's extra pairs
// come first. For example, bytesAt(40, flat, {{8, 7}}) gives (8, 7), then (40, 20) through (49,
// 20).
Stored bytesAt(std::size_t first, const std::vector<int>& values, Stored more = {}) {
    for (std::size_t i = 0; i < values.size(); ++i) more.push_back({first + i, values[i]});
    return more;
}

QVariantList listOf(const std::vector<int>& values) {
    QVariantList out;
    for (int v : values) out.append(v);
    return out;
}

// A list of count copies of value, for instance repeated(0, 256) for a whole zeroed block.
QVariantList repeated(int value, int count) { return listOf(std::vector<int>(count, value)); }

// slot is called with src. stored lists the offsets and values the current option block must then
// hold, and driverCall is the only call the driver client may then have seen.
struct LiveCase {
    const char* name;
    Slot slot;
    std::vector<int> src;
    Stored stored;
    std::string driverCall; // empty: the setter only stores
};

TEST_F(ViewOnSim, LiveSettersStoreTheirBytesThenTellTheDriver) {
    // The EQ slots take a preset followed by ten band positions. The preset goes to byte 8 and the
    // positions to bytes 40..49, and the driver gets each position minus 20: 0 becomes -20, 20
    // becomes 0 and 21 becomes 1.
    const std::vector<int> flat(10, 20), bands{0, 5, 10, 15, 20, 25, 30, 35, 40, 21};
    const LiveCase cases[] = {
        {"speaker mute, store", &View::ui_set_volume_speaker_mute_p, {1}, {{171, 1}}, ""},
        {"mic mute, store", &View::ui_set_volume_mic_mute_p, {1}, {{176, 1}}, ""},
        {"speaker value, store",
         &View::ui_set_volume_speaker_value_p,
         {1, 1, 40, 60},
         bytesAt(172, {1, 1, 40, 60}),
         ""},
        {"mic value, store",
         &View::ui_set_volume_mic_value_p,
         {0, 1, 70, 80},
         bytesAt(177, {0, 1, 70, 80}),
         ""},
        {"speaker mute", &View::ui_set_volume_speaker_mute, {0}, {{171, 0}}, "setSpeakerMute 0"},
        {"speaker value",
         &View::ui_set_volume_speaker_value,
         {1, 0, 30, 35},
         bytesAt(172, {1, 0, 30, 35}),
         "setSpeakerVolume 1 30 35"},
        {"mic mute", &View::ui_set_volume_mic_mute, {0}, {{176, 0}}, "setMicMute 0"},
        {"mic value",
         &View::ui_set_volume_mic_value,
         {0, 1, 55, 66},
         bytesAt(177, {0, 1, 55, 66}),
         "setMicVolume 0 55 66"},
        {"eq enable", &View::ui_set_eq_enable, {1}, {{7, 1}}, "setEqEnable 1"},
        {"eq flat",
         &View::ui_set_eq_value,
         {7, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
         bytesAt(40, flat, {{8, 7}}),
         "setEqSliders 0 0 0 0 0 0 0 0 0 0"},
        {"eq bands",
         &View::ui_set_eq_value,
         {3, 0, 5, 10, 15, 20, 25, 30, 35, 40, 21},
         bytesAt(40, bands, {{8, 3}}),
         "setEqSliders -20 -15 -10 -5 0 5 10 15 20 1"},
        {"eq bands, store",
         &View::ui_set_eq_value_p,
         {7, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
         bytesAt(40, flat, {{8, 7}}),
         ""},
        {"clarity", &View::ui_set_clarity_enable, {1}, {{0, 1}}, "setVoiceClarityEnable 1"},
        {"clarity level", &View::ui_set_clarity_level, {7}, {{1, 7}}, "setVoiceClarityLevel 7"},
        {"suppression", &View::ui_set_clarity_supp, {12}, {{2, 12}}, "setNoiseSuppressionLevel 12"},
        {"clarity level, store", &View::ui_set_clarity_level_p, {8}, {{1, 8}}, ""},
        {"suppression, store", &View::ui_set_clarity_supp_p, {9}, {{2, 9}}, ""},
        {"surround", &View::ui_set_surround_headphone, {1}, {{3, 1}}, "adjustSurroundHeadphone 1"},
        {"enc", &View::ui_set_enc, {1}, {{4, 1}}, "setEncEnable 1"},
        {"magic voice", &View::ui_set_magic_voice_enable, {1}, {{5, 1}}, "setMagicVoiceEnable 1"},
        {"magic voice mode",
         &View::ui_set_magic_voice_mode,
         {3},
         {{6, 3}},
         "setMagicVoiceSelection 3"},
        {"stored modulo 256",
         &View::ui_set_volume_speaker_mute,
         {257},
         {{171, 1}},
         "setSpeakerMute 1"},
    };
    // Setters ending in _p only store, while the others also call the driver. The "stored modulo
    // 256" case stores and sends 257 as 1.
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        driver.clear();
        // A case whose bytes the block already holds could not see them stored.
        const QVariantList before = host->getCurrentRam(0);
        ASSERT_TRUE(std::any_of(c.stored.begin(), c.stored.end(), [&](const auto& at) {
            return before[int(at.first)].toInt() != at.second;
        })) << "the block already holds what the case stores";
        View& view = *host;
        (view.*c.slot)(listOf(c.src));
        const QVariantList block = host->getCurrentRam(0);
        for (const auto& [offset, value] : c.stored) EXPECT_EQ(block[int(offset)], value) << offset;
        const auto calls = driver.calls();
        EXPECT_EQ(calls, c.driverCall.empty() ? decltype(calls){} : decltype(calls){c.driverCall});
        std::vector<int> bytes;
        for (const QVariant& b : block) bytes.push_back(b.toInt());
        // After each setter the file holds only the option section, with a single entry 1 carrying
        // the whole current block.
        EXPECT_EQ(profileFile(), "[option]\n1=" + iniList(bytes) + "\n");
    }
    // Checked once for all the cases: no live setter, stored-only or not, writes any report.
    EXPECT_TRUE(writes().empty()) << "a live setter spoke to the headset";
}

// entries is how many values the slot reads from its list.
struct ShortCase {
    const char* name;
    Slot slot;
    int entries;
};

// A list shorter than a slot reads used to be indexed past its end.
TEST_F(ViewOnSim, AListShorterThanTheSlotReadsChangesNothing) {
    const ShortCase cases[] = {
        {"speaker mute", &View::ui_set_volume_speaker_mute, 1},
        {"speaker value", &View::ui_set_volume_speaker_value, 4},
        {"mic value, store", &View::ui_set_volume_mic_value_p, 4},
        {"eq bands", &View::ui_set_eq_value, 11},
        {"saved eq positions", &View::ui_setEqValue, 11},
        {"apply", &View::ui_setOption, 55},
        {"lighting", &View::ui_set_All_led, 31},
        {"keys", &View::ui_setButtonValue, 64},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each slot gets one value fewer than it reads, all set to 1, so any store would show as a
        // non-zero byte.
        View& view = *host;
        (view.*c.slot)(repeated(1, c.entries - 1));
    }
    // Both blocks of the current profile stay as the fixture zeroed them.
    EXPECT_EQ(host->getCurrentRam(0), repeated(0, 256));
    EXPECT_EQ(host->getCurrentRam(1), repeated(0, 256));
    EXPECT_TRUE(driver.calls().empty());
    EXPECT_TRUE(writes().empty());
    // Nothing was saved, so the profile file is still empty.
    EXPECT_EQ(profileFile(), "");
}

// The device page's APPLY list: colours, LED settings, voice and EQ
// switches, EQ bands, speaker, microphone.
QVariantList applyList(int ledEnable, int ledMode) {
    // The layout by index: 0..20 are seven colours of three values each, 21..25 the LED settings,
    // 26..34 the voice and EQ switches, 35..44 the EQ bands and 45..54 the speaker and microphone
    // values. That makes the 55 entries the short-list test counts for apply.
    std::vector<int> src(55, 0);
    src[0] = 255; // colour 0 red
    const int led[] = {ledEnable, ledMode, 9, 20, 0};
    std::copy(std::begin(led), std::end(led), src.begin() + 21);
    const int voice[] = {1, 6, 10, 1, 0, 1, 2, 1, 4};
    std::copy(std::begin(voice), std::end(voice), src.begin() + 26);
    // Band positions of 20 go to the driver as 0. Band 0's 25 goes as 5.
    std::fill(src.begin() + 35, src.begin() + 45, 20);
    src[35] = 25;
    const int volumes[] = {0, 1, 0, 50, 60, 1, 0, 0, 70, 70};
    std::copy(std::begin(volumes), std::end(volumes), src.begin() + 45);
    return listOf(src);
}

struct ApplyCase {
    int ledEnable;
    // The mode expected at option byte 14. With the LED off, the page's mode 3 is stored as 1.
    int storedMode;
    std::array<std::uint8_t, 3> colourBytes; // bytes 3..5 of command 0x04
};

TEST_F(ViewOnSim, ApplyStoresThePageThenPushesHeadsetAndDriver) {
    for (const ApplyCase& c : {ApplyCase{1, 3, {0, 0, 176}}, ApplyCase{0, 1, {0, 0, 0}}}) {
        SCOPED_TRACE(c.ledEnable);
        driver.clear();
        hidsim::clearLog();
        host->ui_setOption(applyList(c.ledEnable, 3));
        // The LED entries land at bytes 13..17, the voice entries at 0..8 and the volumes at
        // 171..180.
        EXPECT_EQ(optionBytes(13, 5), (std::vector<int>{c.ledEnable, c.storedMode, 9, 20, 0}));
        EXPECT_EQ(optionBytes(0, 9), (std::vector<int>{1, 6, 10, 1, 0, 1, 2, 1, 4}));
        EXPECT_EQ(optionBytes(171, 10), (std::vector<int>{0, 1, 0, 50, 60, 1, 0, 0, 70, 70}));
        // Four reports in this order: 0x02, then 0x03 with the stored mode and brightness 20, then
        // 0x04 carrying colour bytes that are zero when the LED is off, and finally 0x01.
        EXPECT_EQ(
            writes(),
            (std::vector<Bytes>{
                wire({0x02, 1, 1, 0, 1, 1}),
                wire({0x03, std::uint8_t(c.storedMode), 1, 0, 20, 0}),
                wire({0x04, 0, 0, c.colourBytes[0], c.colourBytes[1], c.colourBytes[2], 0, 0}),
                wire({0x01}),
            }));
        EXPECT_EQ(driver.calls(),
                  (std::vector<std::string>{
                      "setSpeakerVolumeAll 0 1 50 60", "setMicVolumeAll 1 0 70 70",
                      "setEqAll 1 5 0 0 0 0 0 0 0 0 0", "adjustVoiceClarity 1 6 10",
                      "adjustSurroundHeadphone 1", "setEncEnable 0", "setMagicVoice 1 2"}));
    }
}

// 31 entries: the 21 colour values followed by ten LED entries. Unlike apply, no driver call
// follows.
TEST_F(ViewOnSim, TheLightingListSendsItsColourRedGreenBlue) {
    std::vector<int> src(31, 0);
    src[0] = 255;
    const int led[] = {1, 3, 9, 20, 0, 1, 1, 1, 0, 0};
    std::copy(std::begin(led), std::end(led), src.begin() + 21);
    host->ui_set_All_led(listOf(src));
    EXPECT_EQ(writes(),
              (std::vector<Bytes>{wire({0x02, 1, 1, 1, 0, 0}), wire({0x03, 3, 1, 0, 20, 0}),
                                  wire({0x04, 0, 0, 176, 0, 0, 0, 0}), wire({0x01})}));
    EXPECT_TRUE(driver.calls().empty());
    // Besides the reports, the list leaves option bytes 0, 3 and 4 at 1 and bytes 1, 2 and 5 at 0.
    EXPECT_EQ(optionBytes(0, 6), (std::vector<int>{1, 0, 0, 1, 1, 0}));
}

TEST_F(ViewOnSim, AProfileSwitchReachesFileAndHeadsetAtTheNextCheck) {
    // Set on the starting profile. The zero at byte 4 after switching shows that the page reloaded
    // from profile 3.
    host->ui_set_enc({1});
    host->setProfileId(2);
    host->setProfileId(3);
    // The page reloads from the new profile before anything is applied.
    EXPECT_EQ(host->getCurrentRam(0)[4], 0);
    EXPECT_EQ(host->getProfileId(), 3);
    // A switch stays in memory only until chkProfileId runs.
    EXPECT_EQ(profileFile().find("curProfile"), std::string::npos);
    hidsim::clearLog();

    // The second check finds nothing pending, and profile 2 is never sent because only the last
    // switch counts.
    host->chkProfileId();
    host->chkProfileId();
    EXPECT_EQ(writes(), std::vector<Bytes>{wire({0x09, 3})});
    EXPECT_NE(profileFile().find("[common]\ncurProfile=3\n"), std::string::npos);

    // There are six profiles: a seventh is ignored and nothing is pending.
    host->setProfileId(6);
    host->chkProfileId();
    EXPECT_EQ(host->getProfileId(), 3);
    EXPECT_EQ(writes().size(), 1u);
}

TEST_F(ViewOnSim, RamReadsGiveWholeBlocksOfTheDefaultOrCurrentProfile) {
    host->setProfileId(0);
    host->ui_set_enc({1});
    host->setProfileId(2);
    host->ui_set_surround_headphone({1});
    struct Case {
        uchar ramId;
        int size;
    };
    // Ram ids 0, 1 and 2 give blocks of 256, 256 and 192 entries, and id 3 gives an empty list,
    // whether default or current.
    for (const Case c : {Case{0, 256}, Case{1, 256}, Case{2, 192}, Case{3, 0}}) {
        SCOPED_TRACE(int(c.ramId));
        EXPECT_EQ(host->getDefaultRam(c.ramId).size(), c.size);
        EXPECT_EQ(host->getCurrentRam(c.ramId).size(), c.size);
    }
    // The default reads profile 0, where ENC was set. Surround was set only on profile 2, so byte
    // 3 is 1 in the current block and 0 in the default.
    EXPECT_EQ(host->getDefaultRam(0)[4], 1);
    EXPECT_EQ(host->getDefaultRam(0)[3], 0);
    EXPECT_EQ(host->getCurrentRam(0)[3], 1);
}

TEST_F(ViewOnSim, SavedEqPositionsGoToTheirPresetOnly) {
    host->ui_setEqValue(listOf({2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The first entry, the preset, goes to byte 50, and the positions for preset 2 go to bytes
    // 71..80.
    EXPECT_EQ(optionBytes(50, 1), std::vector<int>{2});
    EXPECT_EQ(optionBytes(71, 10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QVariantList before = host->getCurrentRam(0);
    // With preset 12, only byte 50 changes and the driver is not called.
    host->ui_setEqValue(listOf({12, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    before[50] = 12;
    EXPECT_EQ(host->getCurrentRam(0), before);
    EXPECT_TRUE(driver.calls().empty());
}

TEST_F(ViewOnSim, KeyAssignmentsGoToTheHeadsetAndAreStamped) {
    std::vector<int> keys(64);
    // Keys 1..64 land at matrix bytes 64..127, while byte 63 stays 0.
    for (int i = 0; i < 64; ++i) keys[std::size_t(i)] = i + 1;
    host->ui_setButtonValue(listOf(keys));

    const QVariantList matrix = host->getCurrentRam(1);
    EXPECT_EQ(matrix.mid(64, 64), listOf(keys));
    EXPECT_EQ(matrix[63], 0);
    // The key report is 65 bytes: byte 0 stays 0xFF and the 64 keys follow it.
    Bytes block(65, 0xFF);
    for (std::size_t i = 0; i < keys.size(); ++i) block[i + 1] = std::uint8_t(keys[i]);
    // The 0x15 stamp carries the clock's time big-endian, the same time saved as timeFlag in the
    // file.
    const auto t = static_cast<std::uint32_t>(clock.now.load());
    EXPECT_EQ(writes(),
              (std::vector<Bytes>{wire({0x03, 0, 0, 1}), block,
                                  wire({0x15, std::uint8_t(t >> 24), std::uint8_t(t >> 16),
                                        std::uint8_t(t >> 8), std::uint8_t(t)})}));
    EXPECT_EQ(hidsim::state(headset).keyBlock[0], 1);
    std::vector<int> stored;
    for (const QVariant& b : matrix) stored.push_back(b.toInt());
    EXPECT_EQ(profileFile(), "[common]\ntimeFlag=" + std::to_string(clock.now.load()) +
                                 "\n\n[matrix]\n1=" + iniList(stored) + "\n");
}

TEST_F(ViewOnSim, TheTestButtonRestoresTheDefaultProfileFromItsBackup) {
    host->setProfileId(0);
    host->ui_set_surround_headphone({1});
    // The backup holds only three option values and two matrix values for profile 0.
    folder.write("data/profile_backup.ini", "[option]\n0=7, 8, 9\n\n[matrix]\n0=1, 2\n");
    clearRootCalls();
    host->test();
    // A shorter stored list fills only its length.
    EXPECT_EQ(optionBytes(0, 5), (std::vector<int>{7, 8, 9, 1, 0}));
    // Surround set byte 3 to 1 beforehand, and that 1 survives because only the first three option
    // bytes are overwritten. Matrix bytes past the stored two stay 0.
    EXPECT_EQ(host->getDefaultRam(1).mid(0, 3), listOf({1, 2, 0}));
    EXPECT_NE(profileFile().find("[matrix]\n0=1, 2, 0, "), std::string::npos);
    EXPECT_NE(profileFile().find("[option]\n0=7, 8, 9, 1, 0, "), std::string::npos);
    ASSERT_FALSE(messages.texts.empty());
    EXPECT_EQ(messages.texts.back(), "已完成。");
    // The restore ends with exactly one init() call to the root, after the last message.
    EXPECT_EQ(rootCalls(), "init();");
}

} // namespace
