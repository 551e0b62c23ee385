// The numbers of the panel's files read one way by the reader and by the
// writer's judge: a value beyond its type's range is no number to either,
// so what the panel shows is what a write of another key keeps, and the
// file is kept aside before it is written. A key or section given twice is
// a line a rewrite would drop: the file is kept aside first. (That the
// names are found in the lines as Qt's INI reader finds them is checked by
// the fuzz entry, on every input of its corpus.)

#include "panel/tests/data_files.h"
#include "panel/tests/debug_lines.h"

namespace {

using namespace panel_test;

// The wheel lines a fuzzed file held: 6148914691236517206 (beyond 32 bits)
// after 150 zeros.
const std::string kLongWheelLines = std::string(150, '0') + "6148914691236517206";

// A file of the data folder and a write, by its writer, of a key none of the
// cases names.
struct FileKind {
    const char* file;
    std::function<bool(const QString& dir)> writeOther;
};

const FileKind kPointer{"pointer.ini", [](const QString& dir) {
                            return IniPointerSettings(dir + "/pointer.ini").setDoubleClickMs(480);
                        }};
const FileKind kProfile{"profile.ini", [](const QString& dir) {
                            ProfileStore store(dir + "/profile.ini");
                            store.load();
                            return store.saveProfileBlocks(5);
                        }};
const FileKind kMacro{"macro/M.bin", [](const QString& dir) {
                          return MacroFiles(dir + "/macro").saveLines("M", {"9"});
                      }};
const FileKind kConfig{"config.ini", [](const QString& dir) {
                           return AppConfig(dir).save({0, 31000, 1});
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
    const QString dir = QString::fromStdString(folder.path().string());
    const QString path = dir + "/" + c.kind.file;
    const DebugLines debug;
    EXPECT_EQ(whatIsRead(c.kind.file, dir).toStdString(), c.read.toStdString());
    EXPECT_TRUE(c.kind.writeOther(dir));
    EXPECT_EQ(whatIsRead(c.kind.file, dir).toStdString(), c.after.toStdString());
    EXPECT_EQ(QFile::exists(path + ".damaged"), c.kept != nullptr) << debug.text();
    if (!c.kept) return;
    EXPECT_EQ(folder.read(std::string(c.kind.file) + ".damaged"), c.contents);
    EXPECT_EQ(debug.countContaining(c.kept), 1) << debug.text();
}

TEST(PanelFileNumbers, AValueBeyondItsTypeOrANameGivenTwiceIsKeptAsideBeforeAWrite) {
    const Case cases[] = {
        // A value beyond its type: no number to the reader nor to the writer.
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
        {kMacro, "[config]\nindex=4294967296\ntotal=1\n[macro]\n0=A\n", "slot -1 -1 lines A",
         "slot -1 -1 lines 9", "config/index is not a number"},
        {kMacro, "[config]\nindex=3\ntotal=4294967297\n[macro]\n0=A\n", "slot 3 3 lines ",
         "slot 3 3 lines 9", "config/total is not a number"},
        {kConfig, "[common]\ntotal=4294967299\n0=0\n1=31000\n2=1\n", " ChineseSimplified",
         "0,31000,1 English", "common/total is not a count"},
        {kConfig, "[common]\ntotal=3\n0=0\n1=4295000296\n2=1\nlanguage=English\n",
         "0,4295000296,1 English", "0,31000,1 English", "common/1 is not a language"},
        // A key or section given twice: the rewrite would keep one.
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
        {kMacro, "[config]\nindex=2\nindex=-1\ntotal=1\n[macro]\n0=A\n", "slot -1 -1 lines A",
         "slot -1 -1 lines 9", "config/index is given twice"},
        {kConfig, "[common]\ntotal=2\n0=0\n1=31000\n1=25208\n", "0,25208 ChineseSimplified",
         "0,31000,1 English", "common/1 is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        expectReadAndKept(c);
    }
}

} // namespace
