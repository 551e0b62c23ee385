// The numbers of the panel's files read one way by the reader and by the
// writer's judge: a value beyond its type's range is no number to either,
// so what the panel shows is what a write of another key keeps, and the
// file is kept aside before it is written. A key or section given twice is
// a line a rewrite would drop: the file is kept aside first. The names of
// the keys are found in the file's lines as Qt's INI reader finds them.

#include "panel/app_config.h"
#include "panel/data_file.h"
#include "panel/ini_names.h"
#include "panel/macro_files.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/panel_sim_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <functional>
#include <string>

namespace {

using namespace panel;
using namespace panel_test;

// The wheel lines a fuzzed file held: 6148914691236517206 (beyond 32 bits)
// after 150 zeros.
const std::string kLongWheelLines = std::string(150, '0') + "6148914691236517206";

QString pointerRead(const QString& path) {
    const IniPointerSettings pointer(path);
    int speed = 0;
    unsigned lines = 0;
    MouseTriple mouse;
    const bool hasSpeed = pointer.speed(speed);
    const bool hasLines = pointer.wheelLines(lines);
    const bool hasMouse = pointer.mouse(mouse);
    return QString("speed %1 lines %2 mouse %3 double click %4")
        .arg(hasSpeed ? QString::number(speed) : "none")
        .arg(hasLines ? QString::number(lines) : "none")
        .arg(hasMouse ? QString::number(mouse.threshold2) : "none")
        .arg(pointer.doubleClickMs());
}

QString profileRead(const QString& path) {
    ProfileStore store(path);
    store.load();
    OptionBlock option{};
    store.option(0, option);
    return QString("option %1 time %2 profile %3")
        .arg(option[0])
        .arg(store.timeFlag())
        .arg(store.profileId());
}

QString macroRead(const QString& path) {
    const MacroFiles files(QFileInfo(path).path());
    const auto config = files.config("M");
    const auto lines = files.lines("M");
    return QString("slot %1 lines %2")
        .arg(config ? config->index : -99)
        .arg(lines ? lines->join("|") : "none");
}

QString configRead(const QString& path) {
    const AppConfig config(QFileInfo(path).path());
    QStringList entries;
    for (const QVariant& v : config.load()) entries << v.toString();
    return entries.join(",") + " " + config.languageName();
}

struct FileKind {
    const char* file;
    std::function<QString(const QString& path)> read;
    // A write of a key the file's case does not name.
    std::function<bool(const QString& path)> writeOther;
};

const FileKind kPointer{"pointer.ini", pointerRead, [](const QString& path) {
                            return IniPointerSettings(path).setDoubleClickMs(480);
                        }};
const FileKind kProfile{"profile.ini", profileRead, [](const QString& path) {
                            ProfileStore store(path);
                            store.load();
                            return store.saveProfileBlocks(5);
                        }};
const FileKind kMacro{"M.bin", macroRead, [](const QString& path) {
                          return MacroFiles(QFileInfo(path).path()).saveLines("M", {"9"});
                      }};
const FileKind kConfig{"config.ini", configRead, [](const QString& path) {
                           return AppConfig(QFileInfo(path).path()).save({0, 31000, 1});
                       }};

struct Case {
    const FileKind& kind;
    std::string contents;
    QString read;  // what the panel shows of the file
    QString after; // what it shows after the write of another key
    // What the warning that keeps the file aside names; none: not kept.
    const char* kept;
};

void expectReadAndKept(const Case& c) {
    testkit::TempFolder folder;
    folder.write(c.kind.file, c.contents);
    const QString path = pathIn(folder, c.kind.file);
    const DebugLines debug;
    EXPECT_EQ(c.kind.read(path).toStdString(), c.read.toStdString());
    EXPECT_TRUE(c.kind.writeOther(path));
    EXPECT_EQ(c.kind.read(path).toStdString(), c.after.toStdString());
    EXPECT_EQ(QFile::exists(path + ".damaged"), c.kept != nullptr) << debug.text();
    if (!c.kept) return;
    EXPECT_EQ(folder.read(std::string(c.kind.file) + ".damaged"), c.contents);
    EXPECT_EQ(debug.countContaining(c.kept), 1) << debug.text();
}

TEST(PanelFileNumbers, AValueBeyondItsTypeIsNoNumberToTheReaderNorToTheWriter) {
    const Case cases[] = {
        {kPointer, "[pointer]\nspeed=3\nwheelLines=" + kLongWheelLines + "\n",
         "speed 3 lines none mouse 10 double click 500",
         "speed 3 lines 3 mouse 10 double click 480", "pointer/wheelLines is not a number"},
        {kPointer, "[pointer]\nspeed=3\nwheelLines=4294967296\n",
         "speed 3 lines none mouse 10 double click 500",
         "speed 3 lines 3 mouse 10 double click 480", "pointer/wheelLines is not a number"},
        {kPointer, "[pointer]\nspeed=3\nwheelLines=00004294967295\n",
         "speed 3 lines 4294967295 mouse 10 double click 500",
         "speed 3 lines 4294967295 mouse 10 double click 480", nullptr},
        {kPointer, "[pointer]\nmouse=6, 2147483648, 1\nspeed=2\n",
         "speed 2 lines 3 mouse none double click 500", "speed 2 lines 3 mouse 10 double click 480",
         "pointer/mouse is not three numbers"},
        {kProfile, "[common]\ncurProfile=4294967298\ntimeFlag=7\n", "option 0 time 7 profile 1",
         "option 0 time 7 profile 1", "common/curProfile is not a number"},
        {kProfile, "[common]\ncurProfile=3\ntimeFlag=18446744073709551616\n",
         "option 0 time 0 profile 3", "option 0 time 0 profile 3",
         "common/timeFlag is not a number"},
        {kProfile, "[common]\ncurProfile=3\ntimeFlag=18446744073709551615\n",
         "option 0 time -1 profile 3", "option 0 time -1 profile 3", nullptr},
        {kMacro, "[config]\nindex=4294967296\ntotal=1\n[macro]\n0=A\n", "slot -1 lines A",
         "slot -1 lines 9", "config/index is not a number"},
        {kMacro, "[config]\nindex=3\ntotal=4294967297\n[macro]\n0=A\n", "slot 3 lines ",
         "slot 3 lines 9", "config/total is not a number"},
        {kConfig, "[common]\ntotal=4294967299\n0=0\n1=31000\n2=1\n", " ChineseSimplified",
         "0,31000,1 English", "common/total is not a count"},
        {kConfig, "[common]\ntotal=3\n0=0\n1=4295000296\n2=1\nlanguage=English\n",
         "0,4295000296,1 English", "0,31000,1 English", "common/1 is not a language"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        expectReadAndKept(c);
    }
}

TEST(PanelFileNumbers, AKeyOrSectionGivenTwiceIsKeptAsideBeforeAWrite) {
    const Case cases[] = {
        {kPointer, "[pointer]\nspeed=3\nspeed=4\n", "speed 4 lines 3 mouse 10 double click 500",
         "speed 4 lines 3 mouse 10 double click 480", "pointer/speed is given twice"},
        {kPointer, "[pointer]\nspeed=3\n[pointer]\nwheelLines=5\n",
         "speed 3 lines 5 mouse 10 double click 500", "speed 3 lines 5 mouse 10 double click 480",
         "the section [pointer] is given twice"},
        // Names Qt reads as one: an escaped letter, a "\" for "/".
        {kPointer, "[pointer]\nspeed=3\n[%70ointer]\nwheelLines=5\n",
         "speed 3 lines 5 mouse 10 double click 500", "speed 3 lines 5 mouse 10 double click 480",
         "the section [pointer] is given twice"},
        {kPointer, "[General]\npointer\\speed=3\n[pointer]\nspeed=4\n",
         "speed 4 lines 3 mouse 10 double click 500", "speed 4 lines 3 mouse 10 double click 480",
         "pointer/speed is given twice"},
        // Lines a rewrite drops too: a key with no name, one Qt finds by another.
        {kPointer, "=5\n[pointer]\nspeed=3\n", "speed 3 lines 3 mouse 10 double click 500",
         "speed 3 lines 3 mouse 10 double click 480", "the key \"\" cannot be read back"},
        {kPointer, "[pointer]\nspeed=3\n/wheelLines=5\n",
         "speed 3 lines 3 mouse 10 double click 500", "speed 3 lines 3 mouse 10 double click 480",
         "the key \"pointer//wheelLines\" cannot be read back"},
        // Not the same name: keys differ in case.
        {kPointer, "[pointer]\nspeed=3\nSpeed=4\n", "speed 3 lines 3 mouse 10 double click 500",
         "speed 3 lines 3 mouse 10 double click 480", nullptr},
        {kProfile, "[common]\ncurProfile=3\ncurProfile=4\n", "option 0 time 0 profile 4",
         "option 0 time 0 profile 4", "common/curProfile is given twice"},
        {kMacro, "[config]\nindex=2\nindex=-1\ntotal=1\n[macro]\n0=A\n", "slot -1 lines A",
         "slot -1 lines 9", "config/index is given twice"},
        {kConfig, "[common]\ntotal=2\n0=0\n1=31000\n1=25208\n", "0,25208 ChineseSimplified",
         "0,31000,1 English", "common/1 is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        expectReadAndKept(c);
    }
}

// The names the panel finds in a file's lines are the keys Qt's reader
// takes from it, whatever the lines hold.
TEST(IniNames, TheKeysFoundInTheLinesAreTheKeysQtReads) {
    const std::string files[] = {
        "[a]\nk=1\n[b]\nk=2\n",
        "k=1\n[General]\nj=2\n[%General]\ni=3\n[general]\nh=4\n",
        "; note\n  ; indented note\n[s]\n  k = 1 ; comment\n\tj\t=2\n",
        "[s]\n\"quoted = key\"=1\nk=\"a;b\"\n",
        "[s]\na\\b=1\n%41%U00e9=2\n%4=3\n%zz=4\n%+f=5\n",
        "[]\nk=1\n[ s p ]\nk=2\n[a\\b]\nc=3\n",
        "[s]\nk=1\\\r\nstill one line=2\nj=3\r\n",
        "\xEF\xBB\xBF k=1\n[s]\nj=2\n",
        "\xEF\xBB\xBFk=1\n",
        "[s]\n=1\n/k=2\nk//j=3\n",
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(bytes);
        testkit::TempFolder folder;
        folder.write("f.ini", bytes);
        const DataFileRead read(pathIn(folder, "f.ini"));
        ASSERT_TRUE(read.readsCleanly());
        const QStringList qtKeys = read.settings().allKeys();
        const QStringList found = iniNames(QByteArray::fromStdString(bytes)).keys;
        EXPECT_EQ(QSet<QString>(found.begin(), found.end()),
                  QSet<QString>(qtKeys.begin(), qtKeys.end()))
            << "found " << found.join(" | ").toStdString() << "\nQt "
            << qtKeys.join(" | ").toStdString();
    }
}

} // namespace
