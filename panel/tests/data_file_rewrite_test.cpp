// Every writer of the panel's data files against a damaged file and against
// a folder it cannot write: the file it held is kept byte for byte before
// the write, the write holds what was saved, and a write that fails is
// reported, leaves the file as it was and is not made later behind the
// user's back. Damaged preferences read from their factory copy.

#include "panel/tests/data_files.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/unwritable_folder.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace panel;
using namespace panel_test;
namespace fs = std::filesystem;

TEST(PanelFileRewrites, ADamagedFileIsKeptByteForByteAndTheWriteHoldsWhatWasSaved) {
    for (const Writer& w : kWriters) {
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(std::string(w.name) + " with " + d.name);
            testkit::TempFolder folder;
            const std::optional<std::string> damaged = placeFiles(folder.path() / "data", w, &d);
            if (!damaged) continue;
            const QString dir = pathIn(folder, "data");
            const QString path = dir + "/" + w.file;
            const DebugLines debug;
            EXPECT_TRUE(w.open(dir, false)());
            EXPECT_EQ(bytesOf(path + ".damaged"), *damaged);
            EXPECT_TRUE(w.holdsSaved(dir));
            EXPECT_EQ(debug.countContaining(path + " is damaged"), 1) << debug.text();
            // What was written reads as the panel writes: no second copy.
            EXPECT_TRUE(w.open(dir, true)());
            EXPECT_FALSE(QFile::exists(path + ".damaged-2"));
            EXPECT_EQ(debug.countContaining("is damaged"), 1);
        }
    }
}

TEST(PanelFileRewrites, AFileAsThePanelWritesItLeavesNoCopy) {
    for (const Writer& w : kWriters) {
        for (const bool load : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (load ? " after a load" : ""));
            testkit::TempFolder folder;
            const QString dir = pathIn(folder, "data");
            placeFiles(folder.path() / "data", w, nullptr);
            const DebugLines debug;
            EXPECT_TRUE(w.open(dir, load)());
            EXPECT_TRUE(w.holdsSaved(dir));
            EXPECT_EQ(QDir(QFileInfo(dir + "/" + w.file).path())
                          .entryList({"*.damaged*"}, QDir::AllEntries | QDir::Hidden),
                      QStringList{});
            EXPECT_EQ(debug.countContaining("is damaged"), 0) << debug.text();
        }
    }
}

// The folder cannot be written while the writer reads (or not) and writes;
// then it can again, the writer goes and another reader of the file comes,
// as the panel's next start would.
TEST(PanelFileRewrites, AFailedWriteIsReportedLeavesTheFileAndIsNotMadeLater) {
    struct Case {
        const char* name;
        std::optional<std::size_t> damage; // index in kDamages; none: clean
        bool load;
    };
    std::vector<Case> cases{{"a clean file after a load", std::nullopt, true}};
    for (std::size_t d = 0; d < std::size(kDamages); ++d) {
        cases.push_back({"before a load", d, false});
        cases.push_back({"after a load", d, true});
    }
    for (const Writer& w : kWriters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name +
                         (c.damage ? std::string(" of ") + kDamages[*c.damage].name : ""));
            testkit::TempFolder folder;
            const QString dir = pathIn(folder, "data");
            const std::optional<std::string> original =
                placeFiles(folder.path() / "data", w, c.damage ? &kDamages[*c.damage] : nullptr);
            if (!original) continue;
            const QString path = dir + "/" + w.file;
            const fs::path data = folder.path() / "data";
            std::vector<fs::path> folders{data};
            if (fs::exists(data / "macro")) folders.push_back(data / "macro");
            UnwritableFolder unwritable(folder.path(), folders);
            if (!unwritable.holds()) GTEST_SKIP() << "the data folder cannot be made unwritable";
            const DebugLines debug;
            Write write = w.open(dir, c.load);
            EXPECT_FALSE(write());
            EXPECT_GE(debug.countContaining(path + " could not be written"), 1) << debug.text();
            EXPECT_EQ(bytesOf(path), *original);
            unwritable.restore();
            write = nullptr;
            {
                QSettings next(path, QSettings::IniFormat);
                next.sync();
            }
            EXPECT_EQ(bytesOf(path), *original) << "a refused write was made later";
            EXPECT_FALSE(QFile::exists(path + ".damaged"));
        }
    }
}

TEST(PanelPreferences, DamagedPreferencesReadAsTheFactoryCopyWouldGiveThem) {
    const std::string english = "[common]\n0=0\n1=31000\n2=1\nlanguage=English\ntotal=3\n";
    struct Case {
        const char* name;
        std::optional<std::string> config, factory;
        QString language;
        QVariantList entries;
    };
    // Damaged preferences beside the clean factory copy read as it.
    const auto asFactory = [&](const char* name, std::string config) {
        return Case{name, std::move(config), english, "English", {0, 31000, 1}};
    };
    const Case cases[] = {
        asFactory("a line the reader drops", "[common]\nlanguage=ChineseTraditional\ngarbage\n"),
        asFactory("a count that is not one",
                  "[common]\ntotal=three\nlanguage=ChineseTraditional\n"),
        asFactory("a cut-off file", "[common]\n0=0\n1=252"),
        asFactory("binary garbage", std::string("\xff\x00\x13\x80", 4)),
        // The built-in defaults, when the factory copy is no better.
        {"a damaged factory copy too",
         "[common]\ntotal=three\n",
         "[common]\ntotal=x\n",
         "ChineseSimplified",
         {}},
        {"no factory copy", "[common]\ntotal=three\n", std::nullopt, "ChineseSimplified", {}},
        {"no preferences", std::nullopt, english, "ChineseSimplified", {}},
        {"clean preferences",
         "[common]\n0=0\n1=25208\n2=0\nlanguage=ChineseTraditional\ntotal=3\n",
         english,
         "ChineseTraditional",
         {0, 25208, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempFolder folder;
        if (c.config) folder.write("config.ini", *c.config);
        if (c.factory) folder.write("configD.ini", *c.factory);
        const AppConfig config(pathIn(folder, ""));
        EXPECT_EQ(config.languageName(), c.language);
        EXPECT_EQ(config.load(), c.entries);
        // What a reset to the factory copy gives, where the factory copy is read.
        if (c.config && c.language == "English") {
            testkit::TempFolder reset;
            reset.write("config.ini", *c.config);
            reset.write("configD.ini", *c.factory);
            const AppConfig restored(pathIn(reset, ""));
            restored.reset();
            EXPECT_EQ(restored.languageName(), config.languageName());
            EXPECT_EQ(restored.load(), config.load());
            // The reset kept what it replaced.
            EXPECT_EQ(reset.read("config.ini.damaged"), *c.config);
        }
        // The settings page writes back what it read; the damaged file is kept.
        EXPECT_TRUE(config.save(config.load()));
        if (c.config) {
            EXPECT_EQ(QFile::exists(pathIn(folder, "config.ini.damaged")),
                      c.name != std::string("clean preferences"));
        }
    }
}

} // namespace
