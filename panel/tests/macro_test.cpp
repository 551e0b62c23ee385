// Macro files, the macro encoding and the reconciliation of macro slots with
// the key assignments.

#include "panel/macro_encoding.h"
#include "panel/macro_usage.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/view_fixture.h"

#include <QDir>

namespace {

using namespace panel_test;
using namespace panel;

// Builds a delay line in the form the macro files store, for example "250   [Delay]".
QString delay(int ms) { return QString::number(ms) + "   [Delay]"; }

struct EncodeCase {
    const char* name;
    QStringList lines;
    QList<std::uint8_t> expected;
};

TEST(MacroIncode, EventsBetweenHeaderAndEndMarker) {
    // Expected bytes are a 0, 1 header, then the events, then a 0, 0 end marker. A delay becomes
    // 0x7F, 0 and its time in 10 ms units as two bytes: 250 ms gives 0x00 0x19 (25), and 65535 ms
    // gives 0x19 0x99 (6553). A 5 ms delay gives zero units but still makes an event, while a zero
    // or non-numeric delay makes none. Key lines become 0x01 or 0x81 plus the key's code; keys
    // absent from codes and other commands add nothing.
    const EncodeCase cases[] = {
        {"empty", {}, {0, 1, 0, 0}},
        {"250 ms", {delay(250)}, {0, 1, 0x7F, 0, 0, 0x19, 0, 0}},
        {"longest delay", {delay(65535)}, {0, 1, 0x7F, 0, 0x19, 0x99, 0, 0}},
        {"under one unit still waits", {delay(5)}, {0, 1, 0x7F, 0, 0, 0, 0, 0}},
        {"no delay", {delay(0), "abc   [Delay]"}, {0, 1, 0, 0}},
        {"unknown key", {"F13    [Down]", "F13      [Up]"}, {0, 1, 0, 0}},
        {"known key",
         {"A    [Down]", delay(20), "A      [Up]"},
         {0, 1, 0x01, 0x04, 0x7F, 0, 0, 2, 0x81, 0x04, 0, 0}},
        {"other commands", {"A   [Press]", "x", ""}, {0, 1, 0, 0}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh code table for each case holds only "A" as 0x04, so F13 has no code.
        MacroKeyCodes codes{{"A", 0x04}};
        EXPECT_EQ(macroIncode(c.lines, codes), c.expected);
    }
}

// A macro longer than the slot used to be cut at 192 bytes, losing its end marker.
TEST(MacroBlock, ALongMacroKeepsItsWholeEventsAndItsEndMarker) {
    MacroKeyCodes codes;
    QStringList lines;
    for (int i = 1; i <= 60; ++i) lines.append(delay(i * 10));
    // Sixty delays of 10 to 600 ms would need 2 + 60×4 + 2 bytes, more than the 192-byte block
    // allows. Whole events stop at 2 + 47×4 = 190 bytes, leaving bytes 190 and 191 for the end
    // marker.
    const MacroBlock block = macroBlockFor(lines, codes, 1);
    // 47 four-byte events fit between the header and the end marker.
    EXPECT_EQ(block[186], 0x7F);
    // The 47th event starts at byte 186, and its last byte is 47: the 470 ms delay in 10 ms units.
    EXPECT_EQ(block[189], 47);
    EXPECT_EQ(block[190], 0);
    EXPECT_EQ(block[191], 0);
}

// keysOnSlot3 is the number of keys using slot 3. expected is the corrected configuration, or
// nullopt when the file needs no change.
struct ReconcileCase {
    const char* name;
    MacroConfig config;
    int keysOnSlot3;
    std::optional<MacroConfig> expected;
};

TEST(MacroUsage, AFilesSlotAndUseCountFollowTheKeyAssignments) {
    const MacroConfig unassigned{-1, 2, 0};
    // Configurations read as slot, repeat, use count. In these cases a file stays assigned only
    // with a slot the headset has, a count above zero and keys on it. Any other mismatch yields
    // unassigned with the repeat kept, while agreement on slot 3 only updates the count, here from
    // 2 to 3.
    const ReconcileCase cases[] = {
        {"unassigned and unused", {-1, 2, 0}, 0, std::nullopt},
        {"used without a slot", {-1, 2, 4}, 4, unassigned},
        {"a slot without use", {3, 2, 0}, 2, unassigned},
        {"a slot the headset lacks", {40, 2, 1}, 1, unassigned},
        {"in agreement", {3, 2, 3}, 3, std::nullopt},
        {"more keys than counted", {3, 2, 2}, 3, MacroConfig{3, 2, 3}},
        {"no key left", {3, 2, 2}, 0, unassigned},
    };
    for (const ReconcileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only slot 3 is in use; every other slot counts zero keys.
        MacroSlotUse use{};
        use[3] = c.keysOnSlot3;
        EXPECT_EQ(reconciledConfig(c.config, use), c.expected);
    }
}

class MacroFilesOnSim : public ViewOnSim {
protected:
    // Returns the raw text of a macro file so tests can compare its exact INI content.
    std::string macroFile(const char* name) const {
        return folder.read(std::string("data/macro/") + name + ".bin");
    }
    bool macroExists(const char* name) const {
        return QFileInfo::exists(path("data/macro") + "/" + name + ".bin");
    }
};

TEST_F(MacroFilesOnSim, CreateTakesTheFirstFreeNumberAndWritesAnEmptyMacro) {
    struct Case {
        std::vector<const char*> present;
        const char* created;
    };
    // A new name takes the lowest free number, so a gap at 001 is filled before 003 is used.
    const Case cases[] = {
        {{}, "Macro 001"},
        {{"Macro 001", "Macro 002"}, "Macro 003"},
        {{"Macro 002"}, "Macro 001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created);
        // Clears the folder between cases so that names from an earlier case do not take numbers.
        QDir(path("data/macro")).removeRecursively();
        for (const char* name : c.present)
            folder.write(std::string("data/macro/") + name + ".bin", "[config]\nindex=-1\n");
        EXPECT_EQ(host->createMacroIni().toString(), c.created);
        // A new macro's file holds slot -1, repeat 1, no lines and no uses.
        EXPECT_EQ(macroFile(c.created), "[config]\nindex=-1\nrepeat=1\ntotal=0\nusedTimes=0\n");
    }
}

// A macro that could not be written used to be announced all the same.
TEST_F(MacroFilesOnSim, CreateNamesNoMacroWhenItsFolderCantHoldOne) {
    // A plain file sits where the macro folder belongs, so the new file cannot be written and no
    // name comes back.
    folder.write("data/macro", "not a folder");
    EXPECT_EQ(host->createMacroIni().toString(), "");
}

TEST_F(MacroFilesOnSim, NamesAreListedIgnoringCaseWithTheirSlots) {
    folder.write("data/macro/b.bin", "[config]\nindex=3\n");
    folder.write("data/macro/A.bin", "[config]\ntotal=0\n");
    folder.write("data/macro/c.bin/keep", "");
    folder.write("data/macro/notes.txt", "");
    const QVariantList names = host->getMacroIniNames();
    ASSERT_EQ(names.size(), 2);
    // Names come back sorted without regard to case. They include c.bin, which is a folder, and
    // leave out notes.txt, which lacks the .bin ending.
    EXPECT_EQ(names[0].toStringList(), (QStringList{"A.bin", "b.bin", "c.bin"}));
    // The second list gives each name's slot: -1 where the file has no index, as for A.bin, and
    // for the folder.
    EXPECT_EQ(names[1].toList(), (QVariantList{-1, 3, -1}));
}

TEST_F(MacroFilesOnSim, LinesAreReplacedWholeAndReadBack) {
    const QString name = host->createMacroIni().toString();
    EXPECT_TRUE(host->saveMacroIni(name, {"A    [Down]", delay(250), "A      [Up]"}).toBool());
    // The second save replaces all three earlier lines instead of adding to them, and total in the
    // file follows the new line count of 2.
    EXPECT_TRUE(host->saveMacroIni(name, {delay(100), delay(200)}).toBool());
    EXPECT_EQ(host->loadMacroIni(name), (QStringList{delay(100), delay(200)}));
    EXPECT_EQ(macroFile("Macro 001"), "[config]\nindex=-1\nrepeat=1\ntotal=2\nusedTimes=0\n\n"
                                      "[macro]\n0=100   [Delay]\n1=200   [Delay]\n");
    // An unassigned macro is not uploaded.
    EXPECT_TRUE(writes().empty());
}

TEST_F(MacroFilesOnSim, AMissingFileGivesEmptyResultsAndIsNotCreated) {
    EXPECT_FALSE(host->saveMacroIni("Nothing", {delay(10)}).toBool());
    EXPECT_TRUE(host->loadMacroIni("Nothing").isEmpty());
    EXPECT_TRUE(host->loadMacroIniConfig("Nothing").isEmpty());
    // setMacroIniConfig returns nothing, so the macroExists check at the end confirms it did not
    // create the file.
    host->setMacroIniConfig("Nothing", {1, 1, 1});
    EXPECT_FALSE(host->deleteMacroIni("Nothing").toBool());
    EXPECT_FALSE(macroExists("Nothing"));
}

TEST_F(MacroFilesOnSim, TheConfigurationKeepsItsUseCountUnlessGivenOne) {
    const QString name = host->createMacroIni().toString();
    EXPECT_EQ(host->loadMacroIniConfig(name), (QVariantList{-1, 1, 0}));
    // Values given as doubles are taken as whole numbers. The two-entry call that follows sets
    // only slot and repeat and keeps the use count of 4.
    host->setMacroIniConfig(name, {3.0, 2.0, 4.0});
    host->setMacroIniConfig(name, {5, 6});
    EXPECT_EQ(host->loadMacroIniConfig(name), (QVariantList{5, 6, 4}));
    // A configuration of fewer than two entries used to be read past its end.
    host->setMacroIniConfig(name, {9});
    EXPECT_EQ(host->loadMacroIniConfig(name), (QVariantList{5, 6, 4}));
    EXPECT_EQ(macroFile("Macro 001"), "[config]\nindex=5\nrepeat=6\ntotal=0\nusedTimes=4\n");
}

TEST_F(MacroFilesOnSim, DeleteAndRenameNeverReplaceAnotherMacro) {
    const QString first = host->createMacroIni().toString();
    const QString second = host->createMacroIni().toString();
    host->setMacroIniConfig(second, {7, 1});
    // Renaming onto an existing name leaves second as it was, with slot 7 and repeat 1; first also
    // survives, as the rename to Fire shows.
    host->renameMacroIniFile(first, second);
    EXPECT_EQ(host->loadMacroIniConfig(second), (QVariantList{7, 1, 0}));
    host->renameMacroIniFile(first, "Fire");
    EXPECT_TRUE(macroExists("Fire"));
    EXPECT_FALSE(macroExists("Macro 001"));
    // A name too long for the folder a write is made in could never be
    // saved again: refused, with the reason. The longest that fits is taken.
    const QString longest(240, 'x'), tooLong(241, 'x');
    {
        const DebugLines debug;
        host->renameMacroIniFile("Fire", tooLong);
        // 241 characters plus ".bin" make 245 bytes, one more than the 244 allowed. The
        // 240-character name makes exactly 244 and is accepted and saved below.
        EXPECT_EQ(debug.countContaining("its file name is 245 bytes long, more than the 244"), 1)
            << debug.text();
    }
    EXPECT_TRUE(macroExists("Fire"));
    host->renameMacroIniFile("Fire", longest);
    EXPECT_TRUE(host->saveMacroIni(longest, {delay(20)}).toBool());
    host->renameMacroIniFile(longest, "Fire");
    // Deleting a second time reports false because the file is already gone.
    EXPECT_TRUE(host->deleteMacroIni("Fire").toBool());
    EXPECT_FALSE(host->deleteMacroIni("Fire").toBool());
}

// Names with "/" or ".." used to reach files outside the macro folder.
TEST_F(MacroFilesOnSim, NamesThatLeaveTheMacroFolderAreRefused) {
    folder.write("data/outside.bin", "[config]\nindex=-1\nrepeat=1\ntotal=1\nusedTimes=0\n\n"
                                     "[macro]\n0=10   [Delay]\n");
    const QString name = host->createMacroIni().toString();
    // Each bad name is tried as both source and target of every file operation; "a..b" holds ".."
    // without a slash and is refused as well.
    for (const char* bad : {"../outside", "sub/x", "..", "a..b"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(host->loadMacroIni(bad).isEmpty());
        EXPECT_TRUE(host->loadMacroIniConfig(bad).isEmpty());
        EXPECT_FALSE(host->saveMacroIni(bad, {delay(20)}).toBool());
        host->setMacroIniConfig(bad, {1, 1, 1});
        EXPECT_FALSE(host->deleteMacroIni(bad).toBool());
        host->renameMacroIniFile(bad, "stolen");
        host->renameMacroIniFile(name, bad);
    }
    // The file beside the macro folder keeps every byte, so no save, configuration change or
    // rename reached it.
    EXPECT_EQ(folder.read("data/outside.bin"),
              "[config]\nindex=-1\nrepeat=1\ntotal=1\nusedTimes=0\n\n[macro]\n0=10   [Delay]\n");
    EXPECT_FALSE(macroExists("stolen"));
    EXPECT_TRUE(macroExists("Macro 001"));
}

Bytes report(const MacroBlock& block, std::size_t part) {
    // Starts as all 0xFF and copies one 64-byte part after byte 0, which keeps 0xFF as the
    // report's first byte; parts 0 to 2 cover the 192-byte block.
    Bytes out(65, 0xFF);
    std::copy_n(block.begin() + std::ptrdiff_t(part * 64), 64, out.begin() + 1);
    return out;
}

TEST_F(MacroFilesOnSim, AMacroKeyGoesToItsSlotStoredUploadedAndStamped) {
    const QString name = host->createMacroIni().toString();
    host->saveMacroIni(name, {delay(250)});
    host->setProfileId(2);
    hidsim::clearLog();
    // Assigning to slot 4 selects profile 2 with 0x09 and sends the 0x05 header for slot 4. It
    // then sends the block as three reports and finally 0x15 with the clock's time as four
    // big-endian bytes.
    host->ui_setMacroKey(4, name, 0x0102);

    MacroBlock expected{};
    // The block starts with 1 and 2, matching the high and low bytes of the 0x0102 passed in,
    // followed by the 250 ms delay event; the rest stays zero.
    const std::uint8_t head[] = {1, 2, 0x7F, 0, 0, 0x19};
    std::copy(std::begin(head), std::end(head), expected.begin());
    const auto t = static_cast<std::uint32_t>(clock.now.load());
    EXPECT_EQ(writes(),
              (std::vector<Bytes>{wire({0x09, 2}), wire({0x05, 0, 4, 3}), report(expected, 0),
                                  report(expected, 1), report(expected, 2),
                                  wire({0x15, std::uint8_t(t >> 24), std::uint8_t(t >> 16),
                                        std::uint8_t(t >> 8), std::uint8_t(t)})}));
    // The simulator holds the uploaded block in slot 4.
    EXPECT_EQ(hidsim::state(headset).macros[4], expected);
    std::vector<int> stored(expected.begin(), expected.end());
    // The profile file stores the block under [macro] as key 4, with its 192 bytes written as a
    // list.
    EXPECT_NE(profileFile().find("[macro]\n4=" + iniList(stored) + "\n"), std::string::npos);
}

TEST_F(MacroFilesOnSim, SavingAnAssignedMacroUploadsItAgain) {
    const QString name = host->createMacroIni().toString();
    // Slot 6 with one use makes the macro assigned, so the save below uploads it.
    host->setMacroIniConfig(name, {6, 1, 1});
    host->saveMacroIni(name, {delay(100)});
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes()[0], wire({0x05, 0, 6, 3}));
    EXPECT_EQ(hidsim::state(headset).macros[6][3], 0);
    // Byte 3 is 0 and byte 5 is 10, the 100 ms delay in 10 ms units.
    EXPECT_EQ(hidsim::state(headset).macros[6][5], 10);
}

// A slot beyond the headset's 35 used to be written past the macro blocks.
TEST_F(MacroFilesOnSim, AMacroKeyForASlotTheHeadsetLacksIsIgnored) {
    const QString name = host->createMacroIni().toString();
    // 35 is one past the last slot, -1 means no slot, and "x" is not a number; none of them writes
    // to the headset or the profile file.
    for (const QVariant& slot : {QVariant(35), QVariant(-1), QVariant("x")}) {
        SCOPED_TRACE(slot.toString().toStdString());
        host->ui_setMacroKey(slot, name, 1);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(profileFile(), "");
}

QVariantList keysUsingSlot(int slot, int keys) {
    QVariantList src;
    for (int k = 0; k < 16; ++k) {
        const bool macro = k < keys;
        // Builds 16 keys of four values each. The first keys entries are marked 0x0A and carry
        // slot as their third value; the rest are 0x01 with zeros.
        src << (macro ? 0x0A : 0x01) << 0 << (macro ? slot : 0) << 0;
    }
    return src;
}

TEST_F(MacroFilesOnSim, DeviceStartBringsMacroFilesInLineWithTheKeys) {
    host->setProfileId(1);
    host->ui_setButtonValue(keysUsingSlot(3, 2));
    host->setProfileId(4);
    host->ui_setButtonValue(keysUsingSlot(3, 1));
    folder.write("data/macro/Used.bin", "[config]\nindex=3\nrepeat=2\ntotal=0\nusedTimes=2\n");
    folder.write("data/macro/Stale.bin", "[config]\nindex=9\nrepeat=1\ntotal=0\nusedTimes=1\n");
    // Keys on slot 3 are counted across profiles 1 and 4, 2 + 1 = 3, which becomes Used's count.
    // Stale's slot 9 has no keys, so it loses its slot and its count but keeps repeat 1.
    host->cleanUnusedMacroId();
    EXPECT_EQ(host->loadMacroIniConfig("Used"), (QVariantList{3, 2, 3}));
    EXPECT_EQ(host->loadMacroIniConfig("Stale"), (QVariantList{-1, 1, 0}));
}

// A slot the headset lacks is damage: the file is kept as it was before its
// slot is written as none; a slot merely out of use is not.
TEST_F(MacroFilesOnSim, AFileNamingASlotTheHeadsetLacksIsKeptBeforeItIsRepaired) {
    // Slot 40 is beyond the headset's slots, so this file counts as damaged while Stale's unused
    // slot 9 does not.
    const std::string bad = "[config]\nindex=40\nrepeat=2\ntotal=1\nusedTimes=1\n\n[macro]\n0=x\n";
    folder.write("data/macro/Bad.bin", bad);
    folder.write("data/macro/Stale.bin", "[config]\nindex=9\nrepeat=1\ntotal=0\nusedTimes=1\n");
    const DebugLines debug;
    host->cleanUnusedMacroId();
    // The backup holds the file byte for byte as it was before the repair.
    EXPECT_EQ(folder.read("data/macro/Bad.bin.damaged"), bad);
    EXPECT_EQ(host->loadMacroIniConfig("Bad"), (QVariantList{-1, 2, 0}));
    // The repair leaves the macro's lines in place.
    EXPECT_EQ(host->loadMacroIni("Bad"), (QStringList{"x"}));
    EXPECT_FALSE(QFileInfo::exists(path("data/macro/Stale.bin.damaged")));
    int warned = 0;
    for (const QString& line : debug.lines()) warned += line.contains("Bad.bin is damaged") ? 1 : 0;
    EXPECT_EQ(warned, 1) << debug.lines().join("\n").toStdString();
    // Said once: the repaired file is not damaged.
    host->cleanUnusedMacroId();
    // A second run finds the repaired file in order and makes no second backup.
    EXPECT_FALSE(QFileInfo::exists(path("data/macro/Bad.bin.damaged-2")));
}

// A slot that is not a number reads as none, which agrees with an unused
// macro; the file is still not as the panel writes it, so it is kept as it
// was and its slot written as none.
TEST_F(MacroFilesOnSim, ASlotThatIsNotANumberIsKeptThenWrittenAsNone) {
    const std::string bad = "[config]\nindex=abc\nrepeat=2\ntotal=1\nusedTimes=0\n\n[macro]\n0=x\n";
    folder.write("data/macro/Bad.bin", bad);
    host->cleanUnusedMacroId();
    EXPECT_EQ(folder.read("data/macro/Bad.bin.damaged"), bad);
    // After the repair the file itself names no slot, not just the value read back.
    EXPECT_NE(folder.read("data/macro/Bad.bin").find("index=-1\n"), std::string::npos);
    EXPECT_EQ(host->loadMacroIniConfig("Bad"), (QVariantList{-1, 2, 0}));
    EXPECT_EQ(host->loadMacroIni("Bad"), (QStringList{"x"}));
    host->cleanUnusedMacroId();
    EXPECT_FALSE(QFileInfo::exists(path("data/macro/Bad.bin.damaged-2")));
}

} // namespace
