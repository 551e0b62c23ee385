// The panel's readers whatever the temporary folder is: missing, not a
// folder, not writable, full, or on one full file system with the data
// folder. A sound file reads the same in every case and nothing is warned
// about. A file that truly cannot be read is named in a warning by every
// reader, and the reader that can fail fails rather than give defaults.

#include "panel/tests/data_file_writers.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/small_file_system.h"
#include "panel/tests/unwritable_folder.h"
#include "testkit/file_size_limit.h"

#include <QStringList>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace panel;
using namespace panel_test;
namespace fs = std::filesystem;

// The temporary folder the panel's process is given, while this lives.
class TemporaryFolderIs {
public:
    explicit TemporaryFolderIs(const std::string& path)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR")), m_before(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QByteArray::fromStdString(path));
    }
    ~TemporaryFolderIs() {
        if (m_wasSet)
            qputenv("TMPDIR", m_before);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFolderIs(const TemporaryFolderIs&) = delete;
    TemporaryFolderIs& operator=(const TemporaryFolderIs&) = delete;

private:
    bool m_wasSet;
    QByteArray m_before;
};

// Every data file the panel reads, written as the panel writes it.
void makeDataFolder(const fs::path& data) {
    const QString dir = QString::fromStdString(data.string());
    makeProfile(dir + "/profile.ini");
    AppConfig(dir).save({0, 31000, 1});
    IniPointerSettings pointer(dir + "/pointer.ini");
    pointer.setSpeed(3);
    pointer.setWheelLines(7);
    pointer.setDoubleClickMs(620);
    pointer.setMouse({4, 9, 1});
    const MacroFiles macros(dir + "/macro");
    macros.rename(macros.create(), "M");
    macros.saveLines("M", kMadeLines);
    macros.setConfig("M", MacroConfig{4, 2, 1}, true);
    fs::create_directories(data / "i18n");
    std::ofstream(data / "i18n/lang_031000.ini")
        << "[strings]\nname=Panel\n1=Speaker\n2=Microphone\n[font]\nfamily=F\ntotal=2\n";
}

// What each reader of the panel finds in the folder.
QString whatThePanelReads(const fs::path& data) {
    const QString dir = QString::fromStdString(data.string());
    QStringList read;
    ProfileStore store(dir + "/profile.ini");
    store.load();
    OptionBlock option{};
    store.option(1, option);
    read << QString("profile 1 starts %1, time %2, profile %3")
                .arg(option[0])
                .arg(store.timeFlag())
                .arg(store.profileId());
    const AppConfig config(dir);
    QStringList entries;
    for (const QVariant& v : config.load()) entries << v.toString();
    read << "preferences " + entries.join(",") + " " + config.languageName();
    const LanguageStrings strings(config, 31000);
    read << "texts " + strings.windowTitle() + " " + strings.uiStrings().join(",");
    const IniPointerSettings pointer(dir + "/pointer.ini");
    int speed = 0;
    unsigned lines = 0;
    MouseTriple mouse;
    read << QString("pointer speed %1 %2, lines %3 %4, double click %5, mouse %6 %7")
                .arg(pointer.speed(speed))
                .arg(speed)
                .arg(pointer.wheelLines(lines))
                .arg(lines)
                .arg(pointer.doubleClickMs())
                .arg(pointer.mouse(mouse))
                .arg(mouse.threshold2);
    const MacroFiles macros(dir + "/macro");
    const auto macroLines = macros.lines("M");
    const auto macroConfig = macros.config("M");
    read << QString("macro %1, slot %2 %3")
                .arg(macroLines ? macroLines->join(",") : "none")
                .arg(macroConfig ? macroConfig->index : -99)
                .arg(macros.slotOf("M.bin"));
    return read.join("\n");
}

TEST(PanelTemporaryFolder, SoundFilesReadTheSameWhateverTheTemporaryFolderIs) {
    testkit::TempFolder folder;
    const fs::path data = folder.path() / "data";
    makeDataFolder(data);
    const QString sound = whatThePanelReads(data);
    // What the folder holds, as the user set it.
    for (const char* stored : {"profile 1 starts 2, time 12, profile 2",
                               "preferences 0,31000,1 English", "texts Panel F,Speaker,Microphone",
                               "pointer speed 1 3, lines 1 7, double click 620, mouse 1 9",
                               "macro A    [Down],A      [Up], slot 4 4"})
        EXPECT_TRUE(sound.contains(stored)) << stored << " is not in\n" << sound.toStdString();

    struct Case {
        const char* name;
        std::function<std::string()> temporaryFolder; // made before it is in force
    };
    const Case cases[] = {
        {"missing", [&] { return (folder.path() / "no such folder").string(); }},
        {"a file, not a folder", [&] { return folder.write("a file", "x").string(); }},
        {"not writable", [&] {
             fs::create_directories(folder.path() / "tmp");
             return (folder.path() / "tmp").string();
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a temporary folder that is ") + c.name);
        const std::string tmp = c.temporaryFolder();
        std::optional<UnwritableFolder> unwritable;
        if (std::string(c.name) == "not writable") {
            unwritable.emplace(folder.path(), std::vector<fs::path>{tmp});
            if (!unwritable->holds()) GTEST_SKIP() << "the folder cannot be made unwritable";
        }
        const TemporaryFolderIs temporary(tmp);
        const DebugLines debug;
        EXPECT_EQ(whatThePanelReads(data).toStdString(), sound.toStdString());
        EXPECT_EQ(debug.countContaining("could not"), 0) << debug.text();
    }
    // The data and the temporary folder on one full file system: no file
    // takes a byte more.
    {
        const TemporaryFolderIs temporary((folder.path() / "tmp").string());
        const testkit::FileSizeLimit full(0);
        ASSERT_TRUE(full.set());
        const DebugLines debug;
        EXPECT_EQ(whatThePanelReads(data).toStdString(), sound.toStdString());
        EXPECT_EQ(debug.countContaining("could not"), 0) << debug.text();
    }
}

TEST(PanelTemporaryFolder, SoundFilesReadTheSameOnAFullFileSystemWithTheTemporaryFolder) {
    const SmallFileSystem disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no file system of its own can be mounted here (" << disk.refusal()
                     << "); the file size limit stands in for it";
    makeDataFolder(disk.path() / "data");
    fs::create_directories(disk.path() / "tmp");
    const QString sound = whatThePanelReads(disk.path() / "data");
    ASSERT_TRUE(disk.fill());
    const TemporaryFolderIs temporary((disk.path() / "tmp").string());
    const DebugLines debug;
    EXPECT_EQ(whatThePanelReads(disk.path() / "data").toStdString(), sound.toStdString());
    EXPECT_EQ(debug.countContaining("could not"), 0) << debug.text();
}

// A file the panel's user may not read, while this lives: its permissions
// taken away and, for the superuser, whom they do not hold back, the
// process's effective user an unprivileged one.
class UnreadableFile {
public:
    explicit UnreadableFile(const fs::path& file) : m_file(file) {
        fs::permissions(file, fs::perms::none);
        if (::geteuid() == 0) m_dropped = ::seteuid(kUnprivileged) == 0;
    }
    ~UnreadableFile() {
        if (m_dropped) (void)::seteuid(0);
        fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    }
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    bool holds() const { return ::faccessat(AT_FDCWD, m_file.c_str(), R_OK, AT_EACCESS) != 0; }

private:
    static constexpr uid_t kUnprivileged = 65534;
    fs::path m_file;
    bool m_dropped = false;
};

TEST(PanelTemporaryFolder, AFileThatCannotBeReadIsReportedByEveryReaderAndNotTakenAsDefaults) {
    struct Reader {
        const char* file;
        // True when the reader reported the failure in its result.
        std::function<bool(const QString& dir)> failed;
    };
    const Reader readers[] = {
        {"profile.ini",
         [](const QString& dir) {
             ProfileStore store(dir + "/profile.ini");
             OptionBlock held{};
             held.fill(42);
             store.setOption(1, held);
             store.load();
             OptionBlock after{};
             store.option(1, after);
             return after == held; // nothing taken from the file
         }},
        {"config.ini",
         [](const QString& dir) {
             AppConfig(dir).load();
             return true; // reads the factory copy or nothing; the warning says why
         }},
        {"i18n/lang_031000.ini",
         [](const QString& dir) {
             return LanguageStrings(AppConfig(dir), 31000).uiStrings() == QStringList{""};
         }},
        {"pointer.ini",
         [](const QString& dir) {
             const IniPointerSettings pointer(dir + "/pointer.ini");
             int speed = 0;
             unsigned lines = 0;
             MouseTriple mouse;
             return !pointer.speed(speed) && !pointer.wheelLines(lines) && !pointer.mouse(mouse);
         }},
        {"macro/M.bin",
         [](const QString& dir) {
             const MacroFiles macros(dir + "/macro");
             return !macros.lines("M") && !macros.config("M") && macros.slotOf("M.bin") == -1;
         }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.file);
        testkit::TempFolder folder;
        const fs::path data = folder.path() / "data";
        makeDataFolder(data);
        // Every folder open to whoever reads, so only the file is closed.
        for (const fs::path& f : {folder.path(), data, data / "macro", data / "i18n"})
            fs::permissions(f, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        const QString dir = QString::fromStdString(data.string());
        const UnreadableFile unreadable(data / r.file);
        if (!unreadable.holds()) GTEST_SKIP() << "the file cannot be made unreadable";
        const DebugLines debug;
        EXPECT_TRUE(r.failed(dir));
        EXPECT_GE(debug.countContaining(dir + "/" + r.file + " could not be read"), 1)
            << debug.text();
    }
}

} // namespace
