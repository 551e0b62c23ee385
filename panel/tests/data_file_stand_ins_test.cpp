// The panel's data files with something other than a regular file in their
// place: a FIFO, a symbolic link to a FIFO, a directory, a link into a
// missing folder. Each is named in one warning, read as a missing file, left
// as it is (no folder made where a link leads), and nothing waits on a
// FIFO. A write that fails is warned about.

#include "panel/app_config.h"
#include "panel/data_file.h"
#include "panel/macro_files.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/fifo_watch.h"
#include "panel/tests/panel_sim_fixture.h"
#include "panel/tests/unwritable_folder.h"
#include "testkit/sanitizers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdio>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace panel;
using namespace panel_test;
namespace fs = std::filesystem;

QString text(const QStringList& list) { return list.join("|"); }

QString text(const QVariantList& list) {
    QStringList out;
    for (const QVariant& v : list) out << v.toString();
    return out.join("|");
}

struct DataFile {
    const char* name; // in the data folder
    // All the panel does with the file: it reads it and, where it writes it,
    // writes it. Returns what was read.
    std::function<QString(const QString& dataDir)> use;
};

QString profileRead(ProfileStore& store) {
    OptionBlock option{};
    store.option(0, option);
    return QString("%1 %2 %3").arg(option[0]).arg(store.timeFlag()).arg(store.profileId());
}

const DataFile kDataFiles[] = {
    {"profile.ini",
     [](const QString& dir) {
         ProfileStore store(dir + "/profile.ini");
         store.load();
         const QString read = profileRead(store);
         store.editOption(1, [](OptionBlock& b) { b[0] = 9; });
         store.editMacro(2, [](MacroBlock& b) { b[0] = 9; });
         store.saveProfileBlocks(1);
         store.storeTimeFlag(77);
         store.saveProfileId();
         return read;
     }},
    {"profile_backup.ini",
     [](const QString& dir) {
         ProfileStore store(dir + "/profile.ini");
         store.setOption(0, OptionBlock{5});
         store.restoreDefaultProfile(dir + "/profile_backup.ini");
         return profileRead(store);
     }},
    {"config.ini",
     [](const QString& dir) {
         const AppConfig config(dir);
         const QString read = text(config.load()) + " " + config.languageName();
         config.save({4, 31000, 1});
         config.reset();
         return read + " " + text(config.load());
     }},
    {"configD.ini",
     [](const QString& dir) {
         const AppConfig config(dir);
         config.save({4, 31000, 1});
         config.reset();
         return text(config.load());
     }},
    {"i18n/lang_031000.ini",
     [](const QString& dir) {
         const AppConfig config(dir);
         const LanguageStrings strings(config, 31000);
         return strings.windowTitle() + " " + text(strings.uiStrings()) + " " +
                text(strings.group("msg", 0, 2));
     }},
    {"macro/M.bin",
     [](const QString& dir) {
         const MacroFiles files(dir + "/macro");
         const bool read = files.lines("M") || files.config("M");
         const bool written = files.saveLines("M", {"1"}) ||
                              files.setConfig("M", MacroConfig{2, 1, 0}, true) ||
                              files.remove("M") || files.rename("M", "N");
         return QString("%1 %2 %3").arg(read).arg(written).arg(files.slotOf("M.bin"));
     }},
    {"pointer.ini",
     [](const QString& dir) {
         IniPointerSettings pointer(dir + "/pointer.ini");
         unsigned lines = 0;
         pointer.wheelLines(lines);
         MouseTriple mouse;
         const bool hasMouse = pointer.mouse(mouse);
         pointer.setWheelLines(7);
         return QString("%1 %2 %3").arg(lines).arg(hasMouse).arg(pointer.doubleClickMs());
     }},
};

enum class StandIn { Fifo, LinkToFifo, Directory, DanglingLink };

struct StandInCase {
    StandIn kind;
    const char* name;
    const char* warned; // what the warning calls it
};

const StandInCase kStandIns[] = {
    {StandIn::Fifo, "a FIFO", "is a FIFO, not a regular file"},
    {StandIn::LinkToFifo, "a link to a FIFO", "is a FIFO, not a regular file"},
    {StandIn::Directory, "a directory", "is a directory, not a regular file"},
    // Once read as missing without a word, and a write made its folders.
    {StandIn::DanglingLink, "a link into a missing folder", "is a link to"},
};

// What stands in the file's place: the FIFO lives under "fifos" beside the
// data folder, with a hard or symbolic link to it in the file's place.
class StandInFile {
public:
    StandInFile(const testkit::TempFolder& folder, const fs::path& file, StandIn kind)
        : m_file(file), m_kind(kind) {
        fs::create_directories(file.parent_path());
        if (kind == StandIn::Directory) {
            fs::create_directory(file);
            return;
        }
        m_nowhere = folder.path() / "nowhere" / file.filename();
        if (kind == StandIn::DanglingLink) {
            fs::create_symlink(m_nowhere, file);
            return;
        }
        fs::create_directories(folder.path() / "fifos");
        const fs::path fifo = folder.path() / "fifos" / file.filename();
        m_watch = std::make_unique<FifoWatch>(fifo);
        if (kind == StandIn::Fifo)
            fs::create_hard_link(fifo, file);
        else
            fs::create_symlink(fifo, file);
    }

    bool made() const { return !m_watch || m_watch->made(); }
    bool opened() { return m_watch && m_watch->wasOpened(); }
    // The same kind of thing is still in the file's place.
    bool leftInPlace() const {
        std::error_code e;
        switch (m_kind) {
        case StandIn::Fifo:
            return fs::symlink_status(m_file, e).type() == fs::file_type::fifo;
        case StandIn::LinkToFifo:
            return fs::is_symlink(m_file, e) && fs::status(m_file, e).type() == fs::file_type::fifo;
        case StandIn::Directory:
            return fs::is_directory(m_file, e) && fs::is_empty(m_file, e);
        case StandIn::DanglingLink:
            return fs::is_symlink(m_file, e) && !fs::exists(m_nowhere.parent_path(), e);
        }
        return false;
    }

private:
    fs::path m_file;
    fs::path m_nowhere; // where a dangling link leads
    StandIn m_kind;
    std::unique_ptr<FifoWatch> m_watch;
};

TEST(DataFileStandIns, AreNamedOnceReadAsMissingLeftInPlaceAndNeverOpened) {
    for (const DataFile& file : kDataFiles) {
        testkit::TempFolder missingFolder;
        const QString asMissing = file.use(pathIn(missingFolder, "data"));
        for (const StandInCase& standIn : kStandIns) {
            SCOPED_TRACE(std::string(file.name) + " as " + standIn.name);
            testkit::TempFolder folder;
            const fs::path where = folder.path() / "data" / file.name;
            StandInFile thing(folder, where, standIn.kind);
            ASSERT_TRUE(thing.made());
            const DebugLines debug;
            EXPECT_EQ(file.use(pathIn(folder, "data")), asMissing);
            EXPECT_FALSE(thing.opened()) << "the panel opened the FIFO";
            EXPECT_TRUE(thing.leftInPlace());
            const QString named = QString::fromStdString(where.string()) + " " + standIn.warned;
            EXPECT_EQ(debug.countContaining(named), 1) << debug.lines().join("\n").toStdString();
        }
    }
}

// What `work` returned in a forked child; 2 when it threw, -1 when the child
// did not end by itself.
int inChild(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            ::_exit(work());
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = -1;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets this process's address space grow by `room` bytes at most (no
// limit under a sanitizer, which maps its own shadow); false when it cannot.
bool limitGrowth(std::size_t room) {
    std::size_t pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t most = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit limit{most, most};
    return testkit::addressSanitizer || testkit::threadSanitizer ||
           (pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0);
}

// Without /proc (a sandboxed process) no file can be parsed through its
// descriptor: a reading and the write of a new file say so. The write once
// said its contents "did not reach the disk whole", with the disk sound.
TEST(DataFileWrites, WithoutProcEachSaysItCannotBeParsed) {
    testkit::TempFolder folder;
    const QString existing = pathIn(folder, "data") + "/pointer.ini";
    const QString fresh = pathIn(folder, "data") + "/fresh.ini";
    folder.write("data/pointer.ini", "[pointer]\nspeed=3\n");
    constexpr int kNoSandbox = 3;
    const int status = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return kNoSandbox;
        const DebugLines debug;
        int speed = 0;
        const bool read = IniPointerSettings(existing).speed(speed);
        const bool written = IniPointerSettings(fresh).setWheelLines(7);
        const QStringList unwritten = debug.lines().filter(fresh + " could not be written (");
        const bool said = debug.countContaining(existing + " could not be read (it cannot be "
                                                           "parsed without /proc") == 1 &&
                          unwritten.size() == 1 && unwritten.front().contains("without /proc");
        if (!said) std::fprintf(stderr, "%s\n", debug.text().c_str());
        return !read && !written && said ? 0 : 1;
    });
    if (status == kNoSandbox) GTEST_SKIP() << "no mount namespace of its own can be made here";
    EXPECT_EQ(status, 0) << "a reading or the write did not say it cannot parse";
}

// A data file of any size is never read into memory: at 2 GiB one once
// ended every start (the preferences, with std::bad_alloc) or the init
// worker (the profiles). Above the bound each reader names it as too large,
// with its size, within an address space of a fraction of the file; nothing
// is written over it, and a reset that replaces it keeps it aside whole.
TEST(DataFileSizes, AFileTooLargeToReadIsNamedWithItsSizeAndKeptWhole) {
    constexpr std::size_t kRoom = std::size_t(256) << 20;
    const std::uintmax_t sizes[] = {std::uintmax_t(2) << 30, std::uintmax_t(kLargestDataFile) + 1};
    for (const DataFile& file : kDataFiles)
        for (const std::uintmax_t size : sizes) {
            SCOPED_TRACE(std::string(file.name) + " of " + std::to_string(size) + " bytes");
            testkit::TempFolder folder;
            const fs::path large = folder.write(std::string("data/") + file.name, "[a]\n");
            fs::resize_file(large, size); // sparse
            const QString named = QString("%1 could not be read (it is too large: %2 bytes")
                                      .arg(QString::fromStdString(large.string()))
                                      .arg(size);
            const auto read = [&] {
                if (!limitGrowth(kRoom)) return 1;
                const DebugLines debug;
                file.use(pathIn(folder, "data"));
                return debug.countContaining(named) > 0 ? 0 : 1;
            };
            EXPECT_EQ(inChild(read), 0) << "the reader ran out of memory, ended or did not name it";
            // Where it still is (a macro the user removes goes).
            for (const fs::path& at : {large, fs::path(large.string() + ".damaged")})
                if (fs::exists(at)) {
                    EXPECT_EQ(fs::file_size(at), size) << at;
                }
        }
}

// A data folder that is a file, or is read-only, takes no file.
TEST(DataFileWrites, AWriteThatFailsIsWarnedAbout) {
    struct Folder {
        const char* name;
        bool readOnly;
    };
    for (const Folder f :
         {Folder{"a file for a folder", false}, Folder{"a read-only folder", true}}) {
        SCOPED_TRACE(f.name);
        testkit::TempFolder folder;
        folder.write("data/macro/M.bin", "[config]\nindex=-1\n");
        folder.write("file", "");
        const fs::path data = folder.path() / (f.readOnly ? "data" : "file");
        std::optional<UnwritableFolder> unwritable;
        if (f.readOnly) {
            unwritable.emplace(folder.path(), std::vector<fs::path>{data, data / "macro"});
            if (!unwritable->holds()) GTEST_SKIP() << "the data folder cannot be made unwritable";
        }
        const QString dir = QString::fromStdString(data.string());
        const DebugLines debug;

        ProfileStore store(dir + "/profile.ini");
        store.load();
        EXPECT_FALSE(store.saveProfileBlocks(1));
        store.storeTimeFlag(5);
        EXPECT_EQ(debug.countContaining(dir + "/profile.ini could not be written"), 2);

        AppConfig(dir).save({4, 31000, 1});
        EXPECT_EQ(debug.countContaining(dir + "/config.ini could not be written"), 1);

        IniPointerSettings pointer(dir + "/pointer.ini");
        EXPECT_FALSE(pointer.setWheelLines(4));
        EXPECT_EQ(debug.countContaining(dir + "/pointer.ini could not be written"), 1);

        if (f.readOnly) {
            EXPECT_FALSE(MacroFiles(dir + "/macro").saveLines("M", {"1"}));
            EXPECT_EQ(debug.countContaining(dir + "/macro/M.bin could not be written"), 1);
            EXPECT_EQ(folder.read("data/macro/M.bin"), "[config]\nindex=-1\n");
        }
    }
}

} // namespace
