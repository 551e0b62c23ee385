// The panel's own files against counts beyond what they hold and against
// damage: a count is held to the file's largest, with a warning; a damaged
// preferences or profile file is kept aside byte for byte before a fresh one
// is written.

#include "panel/app_config.h"
#include "panel/data_file.h"
#include "panel/file_counts.h"
#include "panel/macro_files.h"
#include "panel/profile_store.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/panel_sim_fixture.h"

#include <QFileInfo>

#include <functional>
#include <string>

namespace {

using namespace panel;
using namespace panel_test;

// Turns the fixture folder into the QString form AppConfig takes; the folder itself serves as the
// data directory, so config.ini lands directly in it.
QString dirOf(const testkit::TempFolder& folder) {
    return QString::fromStdString(folder.path().string());
}

// One row per counted file. `largest` is both the size the reader's result must have and the point
// where a larger `total` starts to draw a warning.
struct CountKind {
    const char* name;
    int largest;
    // Writes a file whose count is `total` and whose entry at `largest`
    // (counted as the reader counts) is "7"; reads it back.
    std::function<QStringList(const testkit::TempFolder&, long long total)> writeAndRead;
};

// Flattens loaded values to text, so every kind's reader hands back the same QStringList shape for
// the size and last-entry checks.
QStringList asStrings(const QVariantList& list) {
    QStringList out;
    for (const QVariant& v : list) out << v.toString();
    return out;
}

// Each writer puts "7" at the last entry the reader keeps and "8" one key past it. A reader that
// trusted an oversized total would return one entry more, and "8" as its last, failing both
// checks. The language file's keys sit one higher than the other two kinds, matching how its
// reader counts.
const CountKind kCountKinds[] = {
    {"config.ini", kConfigEntries,
     [](const testkit::TempFolder& folder, long long total) {
         folder.write("config.ini", "[common]\ntotal=" + std::to_string(total) + "\n" +
                                        std::to_string(kConfigEntries - 1) + "=7\n" +
                                        std::to_string(kConfigEntries) + "=8\n");
         return asStrings(AppConfig(dirOf(folder)).load());
     }},
    {"lang_031000.ini", kUiStrings,
     [](const testkit::TempFolder& folder, long long total) {
         // The font section precedes the strings because the reader returns the font as its first
         // item.
         folder.write("i18n/lang_031000.ini", "[font]\nfamily=F\ntotal=" + std::to_string(total) +
                                                  "\n[strings]\n" + std::to_string(kUiStrings) +
                                                  "=7\n" + std::to_string(kUiStrings + 1) + "=8\n");
         const AppConfig config(dirOf(folder));
         QStringList strings = LanguageStrings(config, 31000).uiStrings();
         // Without this the list would be one longer than kUiStrings and its size check would
         // fail.
         strings.removeFirst(); // the font
         return strings;
     }},
    {"M.bin", kMacroLines,
     [](const testkit::TempFolder& folder, long long total) {
         folder.write("macro/M.bin", "[config]\ntotal=" + std::to_string(total) + "\n[macro]\n" +
                                         std::to_string(kMacroLines - 1) + "=7\n" +
                                         std::to_string(kMacroLines) + "=8\n");
         // An absent macro becomes an empty list, so a failed read shows up as a size of 0 against
         // `largest` rather than as a crash.
         return MacroFiles(pathIn(folder, "macro")).lines("M").value_or(QStringList{});
     }},
};

// Totals at, one past and far past the largest: only the first draws no warning. The far case also
// shows that a huge count still yields exactly `largest` entries.
TEST(PanelFileCounts, ACountBeyondWhatTheFileHoldsReadsAsTheLargestWithAWarning) {
    for (const CountKind& kind : kCountKinds) {
        for (const long long total : {(long long)kind.largest, kind.largest + 1LL, 2000000000LL}) {
            SCOPED_TRACE(std::string(kind.name) + " total=" + std::to_string(total));
            testkit::TempFolder folder;
            // Created before the read so it captures whatever the reader logs.
            const DebugLines debug;
            const QStringList read = kind.writeAndRead(folder, total);
            ASSERT_EQ(read.size(), kind.largest);
            EXPECT_EQ(read.back(), "7");
            // Warnings are recognised by the file's name followed by ": ", so one counted match
            // means one warning for this file.
            const int warned = debug.countContaining(QString(kind.name) + ": ");
            EXPECT_EQ(warned, total > kind.largest ? 1 : 0)
                << debug.lines().join("\n").toStdString();
        }
    }
}

// If kConfigEntries were N, the file holds entries 0..N+4 while claiming N+6. All N+5 come back,
// the last holding N+4, with one warning for the overstated total.
TEST(PanelFileCounts, PreferencesPastThePagesOwnEntriesAreCarriedThroughAsFarAsTheFileHoldsThem) {
    testkit::TempFolder folder;
    const int held = kConfigEntries + 5;
    std::string text = "[common]\ntotal=" + std::to_string(held + 1) + "\n";
    for (int i = 0; i < held; ++i) text += std::to_string(i) + "=" + std::to_string(i) + "\n";
    folder.write("config.ini", text);
    const DebugLines debug;
    const QVariantList read = AppConfig(dirOf(folder)).load();
    ASSERT_EQ(read.size(), held);
    EXPECT_EQ(read.back().toInt(), held - 1);
    EXPECT_EQ(debug.countContaining("config.ini: "), 1);
}

// `contents` goes to disk byte for byte; `damaged` says whether the panel must report it and keep
// it aside.
struct Damage {
    std::string contents;
    bool damaged;
};

// "n, n, ..." with `count` entries.
std::string list(int count, int n) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(n);
    return out;
}

// A whole profile file as the panel writes it, but for its last lines.
std::string wholeProfile(const std::string& tail) {
    // A full option list for profile 0 and macro list for macro 3, so whatever damage a case holds
    // lies only in its tail.
    return "[option]\n0=" + list(256, 1) + "\n[macro]\n3=" + list(192, 9) + "\n" + tail;
}

// Each file's writer and how it reads what it wrote.
struct FileKind {
    // Also the name written into the folder and the stem of its ".damaged" copy.
    const char* name;
    std::vector<Damage> cases;
    // Makes the panel write the file; returns what it holds afterwards in memory.
    std::function<QString(const QString& path)> write;
    // What a fresh reader finds in the written file.
    std::function<QString(const QString& path)> reread;
};

// The blocks start zeroed, so a missing option or macro shows as zeros. Writer and rereader are
// then compared through this one string.
QString profileSummary(ProfileStore& store) {
    OptionBlock option{};
    store.option(0, option);
    MacroBlock macro{};
    store.macro(3, macro);
    return QString("option0=%1,%2,%3 macro3=%4 time=%5 profile=%6")
        .arg(option[0])
        .arg(option[1])
        .arg(option[2])
        .arg(macro[0])
        .arg(store.timeFlag())
        .arg(store.profileId());
}

// The config.ini cases count as damaged for a broken header, a stray line, a non-numeric or
// negative total, NUL bytes, a missing or overstated total, gaps, entries past the total and
// values out of range. An empty file, a comment line and an extra named key pass.
const FileKind kFileKinds[] = {
    {"config.ini",
     {{"[common\ntotal=2\n", true},
      {"[common]\ntotal=2\ngarbage\n", true},
      {"[common]\ntotal=two\n", true},
      {"[common]\ntotal=-3\n", true},
      {std::string("\0\0\0\0", 4), true},
      {"", false},
      {"[common]\ntotal=2\n0=0\n1=31000\n", false},
      {"; a note\n[common]\ntotal=1\n0=zero\n", false},
      // Cut short: the entries without their count and language.
      {"[common]\n0=0\n1=31000\n10=0\n", true},
      {"[common]\ntotal=3\n0=0\n2=1\n", true},
      {"[common]\ntotal=2000000000\n0=0\n1=31000\n", true},
      {"[common]\ntotal=2\n0=0\n1=31000\n2=1\n", true},
      // Entries the settings page keeps within a range, beyond it.
      {"[common]\ntotal=2\n0=0\n1=12345\n", true},
      {"[common]\ntotal=3\n0=0\n1=31000\n2=7\n", true},
      {"[common]\ntotal=4\n0=0\n1=31000\n2=1\n3=256\n", true},
      {"[common]\ntotal=4\n0=0\n1=31000\n2=1\n3=red\n", true},
      {"[common]\ntotal=35\n" +
           [] {
               // Thirty-five entries, all 0 but keys 1 and 34; the case expects this file to count
               // as damaged.
               std::string s;
               for (int i = 0; i < 35; ++i)
                   s += std::to_string(i) + "=" + (i == 1 ? "25208" : i == 34 ? "11" : "0") + "\n";
               return s;
           }(),
       true},
      {"[common]\ntotal=3\n0=0\n1=25044\n2=1\nlanguage=ChineseSimplified\n", false}},
     [](const QString& path) {
         // QFileInfo gives the folder holding the file, since AppConfig takes a directory rather
         // than a file.
         const AppConfig config(QFileInfo(path).path());
         // The save is the write under test: it must set the damaged file aside and leave a fresh
         // one whose load is returned.
         config.save({4, 31000, 1});
         return asStrings(config.load()).join(",");
     },
     [](const QString& path) {
         return asStrings(AppConfig(QFileInfo(path).path()).load()).join(",");
     }},
    {"profile.ini",
     {{"[option]\n0=1, 2, 3\nbroken line\n", true},
      {"[option]\n0=1, 2, 3\n[matrix]\n0=1, x, 3\n", true},
      {"[option]\n0=1, 2, 3\n[macro]\n3=7\n", true},
      {"[option]\n0=1, 2, 3\n[common]\ntimeFlag=soon\n", true},
      {"[option]\n0=1, 2, 3\n[common]\ncurProfile=-1\n", true},
      {"[option\n0=1, 2, 3\n", true},
      // Lists the panel would pad or cut, values it would take the low byte of.
      {"[option]\n0=1, 2, 3\n[macro]\n3=9, 0\n[common]\ntimeFlag=12\n", true},
      {wholeProfile("[matrix]\n2=" + list(257, 0) + "\n"), true},
      {wholeProfile("[matrix]\n2=" + list(255, 0) + ", 256\n"), true},
      {wholeProfile("[common]\ncurProfile=9\n"), true},
      {wholeProfile("[common]\ncurProfile=3\ntimeFlag=12\n"), false},
      {"", false}},
     [](const QString& path) {
         // Loading alone is enough here: the test expects the aside copy and the fresh file after
         // only this call.
         ProfileStore store(path);
         store.load();
         return profileSummary(store);
     },
     [](const QString& path) {
         ProfileStore store(path);
         store.load();
         return profileSummary(store);
     }},
};

TEST(PanelDamagedFiles, ADamagedFileIsKeptAsideAsItWasAndAFreshOneWritten) {
    for (const FileKind& kind : kFileKinds) {
        for (const Damage& c : kind.cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.contents);
            testkit::TempFolder folder;
            // Written as given, so the NUL-byte case keeps its four zero bytes.
            folder.write(kind.name, c.contents);
            const QString path = pathIn(folder, kind.name);
            // Started after the damaged file is in place, so only the panel's own messages are
            // counted.
            const DebugLines debug;
            const QString held = kind.write(path);
            EXPECT_EQ(debug.countContaining("is damaged"), c.damaged ? 1 : 0)
                << debug.lines().join("\n").toStdString();
            const std::string aside = std::string(kind.name) + ".damaged";
            // The aside copy exists exactly when the contents are damaged, and never for the cases
            // that pass.
            EXPECT_EQ(std::filesystem::exists(folder.path() / aside), c.damaged);
            if (c.damaged) {
                // Byte-for-byte equality shows the damaged file was moved aside untouched, not
                // rewritten.
                EXPECT_EQ(folder.read(aside), c.contents);
            }
            // The fresh file holds what the panel held, and reads cleanly.
            EXPECT_TRUE(iniReadsCleanly(path));
            // A fresh reader must see what the panel held in memory right after writing.
            EXPECT_EQ(kind.reread(path), held);
            // Said once: the fresh file is not damaged.
            kind.write(path);
            // The count is unchanged from before, so the second write found nothing damaged in the
            // fresh file.
            EXPECT_EQ(debug.countContaining("is damaged"), c.damaged ? 1 : 0);
        }
    }
}

// Macro 3 holds a single value, so the file is damaged. The fresh one keeps option 0's 1,2,3 and
// time flag 12, while macro 3 reads 0 and the profile is 1. The second store reads only the
// rewritten file.
TEST(PanelDamagedFiles, WhatTheDamagedProfileStillHeldIsKeptInTheFreshOne) {
    testkit::TempFolder folder;
    folder.write("profile.ini", "[option]\n0=1, 2, 3\n[macro]\n3=7\n[common]\ntimeFlag=12\n");
    ProfileStore store(pathIn(folder, "profile.ini"));
    store.load();
    ProfileStore reread(pathIn(folder, "profile.ini"));
    reread.load();
    EXPECT_EQ(profileSummary(reread), "option0=1,2,3 macro3=0 time=12 profile=1");
}

TEST(PanelDamagedFiles, ASecondDamagedFileDoesNotOverwriteTheFirst) {
    for (const FileKind& kind : kFileKinds) {
        SCOPED_TRACE(kind.name);
        testkit::TempFolder folder;
        const QString path = pathIn(folder, kind.name);
        // Appending a line keeps the first case damaged for both kinds, and makes the two aside
        // copies distinguishable.
        const std::string first = kind.cases[0].contents + "first\n";
        const std::string second = kind.cases[0].contents + "second\n";
        folder.write(kind.name, first);
        kind.write(path);
        folder.write(kind.name, second);
        kind.write(path);
        const std::string aside = std::string(kind.name) + ".damaged";
        EXPECT_EQ(folder.read(aside), first);
        // The second aside copy takes a "-2" suffix instead of replacing the first.
        EXPECT_EQ(folder.read(aside + "-2"), second);
    }
}

} // namespace
