#include "panel/scratch_folder.h"
#include "panel/single_instance_guard.h"
#include "testkit/file_size_limit.h"
#include "testkit/temp_folder.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534; // "nobody", whom Probe drops to

// The probe program on a data folder and a temporary folder, started at
// once, as an unprivileged user when `unprivileged` and the test runs as
// the superuser. What it prints and warns comes as one stream.
class Probe : public QProcess {
public:
    Probe(const fs::path& data, const fs::path& tmp, bool unprivileged = false)
        : m_unprivileged(unprivileged) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PANEL_PROBE_DATA", QString::fromStdString(data.string()));
        environment.insert("TMPDIR", QString::fromStdString(tmp.string()));
        setProcessEnvironment(environment);
        setProcessChannelMode(QProcess::MergedChannels);
        start(PANEL_MAIN_PROBE, QStringList{});
    }
    ~Probe() override {
        kill();
        waitForFinished();
    }

    // Waits for a line starting with `prefix`; the limit only keeps a broken
    // build from hanging.
    bool waitForLine(const QString& prefix, QString* line = nullptr) {
        for (;;) {
            while (canReadLine()) {
                const QString text = QString::fromUtf8(readLine()).trimmed();
                lines.append(text);
                if (text.startsWith(prefix)) {
                    if (line) *line = text;
                    return true;
                }
            }
            if (!waitForReadyRead(20000)) return false;
        }
    }

    QStringList lines; // every line read so far
    QStringList unguarded() const {
        return lines.filter("starts without the single-instance lock");
    }

protected:
    void setupChildProcess() override {
        if (m_unprivileged && ::getuid() == 0 &&
            (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
            ::_exit(99);
    }

private:
    bool m_unprivileged;
};

// The lock file of the probe started by `user`.
std::string lockName(uid_t user) {
    const QString program = QFileInfo(PANEL_MAIN_PROBE).canonicalFilePath();
    return panel::SingleInstanceGuard::keyFor(program, user).toStdString() + ".lock";
}

// A second start of the same user hands over to `first` and exits with 1;
// `first`, asked for its window, warns that no headset is there.
void expectHandsOverTo(Probe& first, const fs::path& data, const fs::path& tmp,
                       bool unprivileged = false) {
    Probe second(data, tmp, unprivileged);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(QString::fromUtf8(second.readAll()).contains("shown"))
        << "the second start opened a window";
    QString warning;
    ASSERT_TRUE(first.waitForLine("warning:", &warning)) << "the user's own panel was not raised";
    EXPECT_TRUE(warning.contains("Please connect"));
}

// The panel starts whatever the temporary folder is and whatever stands at
// its lock file's name; a killed panel leaves no lock behind. Where the lock
// cannot be taken, one warning names the user's own lock file and the first
// reason, and what stands there stays (a FIFO once kept every start waiting,
// another user's file made every start a silent second one).
TEST(PanelMain, ThePanelStartsWhateverTheTemporaryFolderIsAndOnlyOneHoldsTheLock) {
    testkit::TempFolder folder;
    const fs::path data = folder.path() / "data", readOnly = folder.path() / "read-only";
    fs::create_directories(data);
    fs::create_directories(readOnly);
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(data, fs::perms::all);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Another user's file is the test's own, met by the probe dropped to nobody.
    const uid_t user = ::geteuid();
    const fs::path fifo = folder.path() / "fifo", link = folder.path() / "link",
                   directory = folder.path() / "directory", others = folder.path() / "others";
    for (const fs::path& tmp : {fifo, link, directory, others}) fs::create_directories(tmp);
    ASSERT_EQ(::mkfifo((fifo / lockName(user)).c_str(), 0666), 0);
    fs::create_symlink(folder.path() / "linked", link / lockName(user));
    fs::create_directories(directory / lockName(user));
    const bool mayDrop = user == 0;
    if (mayDrop) folder.write("others/" + lockName(kUnprivileged), "");
    const struct {
        const char* name;
        fs::path tmp;
        bool noRoom, unprivileged;
        const char* unguarded; // the reason the lock cannot be taken
    } cases[] = {
        {"as usual", folder.path(), false, false, nullptr},
        {"full", folder.path(), true, false, nullptr},
        {"missing", folder.path() / "missing", false, false, "No such file or directory"},
        {"a file, not a folder", folder.write("file", "x"), false, false, "Not a directory"},
        {"a folder the user may not write", readOnly, false, true, "Permission denied"},
        {"a FIFO at the lock's name", fifo, false, false, "it is a FIFO"},
        {"a link at the lock's name", link, false, false, "it is a symbolic link"},
        {"a directory at the lock's name", directory, false, false, "it is a directory"},
        // Also one lock for all users: the one it names would be free.
        {"another user's file at the lock's name", others, false, true,
         "it belongs to another user (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmp == others && !mayDrop) continue; // only the superuser makes another's file
        std::optional<testkit::FileSizeLimit> full;
        if (c.noRoom) {
            full.emplace(0);
            ASSERT_TRUE(full->set()) << "the probe would start with room to write";
        }
        {
            Probe first(data, c.tmp, c.unprivileged);
            ASSERT_TRUE(first.waitForLine("shown")) << "the start waited or failed";
            const QStringList unguarded = first.unguarded();
            if (c.unguarded) {
                ASSERT_EQ(unguarded.size(), 1) << first.lines.join("\n").toStdString();
                const std::string said = unguarded.front().toStdString();
                const uid_t started = c.unprivileged && mayDrop ? kUnprivileged : user;
                EXPECT_NE(said.find((c.tmp / lockName(started)).string() + ": "), std::string::npos)
                    << said;
                EXPECT_NE(said.find(c.unguarded), std::string::npos) << said;
                continue;
            }
            EXPECT_TRUE(unguarded.isEmpty()) << first.lines.join("\n").toStdString();
            expectHandsOverTo(first, data, c.tmp);
        } // the first is killed
        Probe next(data, c.tmp);
        EXPECT_TRUE(next.waitForLine("shown"));
    }
    EXPECT_TRUE(fs::is_fifo(fifo / lockName(user)));
    EXPECT_TRUE(fs::is_symlink(link / lockName(user)));
    EXPECT_FALSE(fs::exists(folder.path() / "linked")) << "the link was followed";
    EXPECT_TRUE(fs::is_directory(directory / lockName(user)));
    if (mayDrop) {
        EXPECT_EQ(folder.read("others/" + lockName(kUnprivileged)), "");
    }
}

// Users of one machine share its temporary folder: each has a panel of their
// own, and each second start raises that user's panel. One lock for all once
// sent the second user's start to the first user's panel, in silence.
TEST(PanelMain, EachUserHasAPanelOfTheirOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can start a panel as another user";
    testkit::TempFolder folder;
    const fs::path shared = folder.path() / "tmp";
    fs::create_directories(shared);
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    std::vector<std::unique_ptr<Probe>> panels;
    for (const bool unprivileged : {false, true}) {
        const fs::path data = folder.path() / (unprivileged ? "nobody" : "root");
        fs::create_directories(data);
        fs::permissions(data, fs::perms::all);
        panels.push_back(std::make_unique<Probe>(data, shared, unprivileged));
        ASSERT_TRUE(panels.back()->waitForLine("shown"))
            << "the other user's panel stood in the way";
        EXPECT_TRUE(panels.back()->unguarded().isEmpty())
            << panels.back()->lines.join("\n").toStdString();
    }
    for (const bool unprivileged : {false, true}) {
        SCOPED_TRACE(unprivileged ? "the second user" : "the first user");
        expectHandsOverTo(*panels[unprivileged], folder.path() / (unprivileged ? "nobody" : "root"),
                          shared, unprivileged);
    }
}

// What a panel stopped in the middle of a write left in its data folders
// goes at the next start: only a folder bearing the panel's mark, and only
// what was checked in it. A user's folders at scratch names once went by
// their names alone, and a file written into one after the check went too.
TEST(PanelMain, TheStartRemovesWhatAStoppedWriteLeftAndNothingElse) {
    const std::string mark = panel::ScratchFolder::kMarkFile;
    const struct {
        const char *name, *folder;      // in the data folder
        bool marked;                    // the panel's mark, empty, in it
        std::vector<std::string> files; // each holding "mine"
        bool removed;
    } cases[] = {
        {"a stopped write's", "profile.ini.new-abc123", true, {"new.ini", "new.ini.lock"}, true},
        {"a macro's copy kept aside", "macro/M.bin.new-x1y2z3", true, {"kept"}, true},
        {"held by another writer", "config.ini.new-held00", true, {"new.ini"}, false},
        {"a user's, panel's names", "profile.ini.new-abc124", false, {"kept", "new.ini~"}, false},
        {"a user's empty folder", "photos.new-2024ab", false, {}, false},
        {"marked, with a user's file in it", "photos.new-abc123", true, {"holiday.jpg"}, false},
        {"a mark that is not empty", "notes.new-abc126", false, {mark, "kept"}, false},
    };
    testkit::TempFolder folder;
    const fs::path data = folder.path() / "data";
    const auto in = [](const auto& c, const std::string& name) {
        return "data/" + (fs::path(c.folder) / name).string();
    };
    for (const auto& c : cases) {
        fs::create_directories(data / c.folder);
        if (c.marked) folder.write(in(c, mark), "");
        for (const std::string& name : c.files) folder.write(in(c, name), "mine");
    }
    const int held =
        ::open((data / "config.ini.new-held00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    {
        Probe probe(data, folder.path());
        ASSERT_TRUE(probe.waitForLine("shown"));
    }
    ::close(held);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(data / c.folder), !c.removed) << c.name;
        for (const std::string& name : c.removed ? std::vector<std::string>{} : c.files) {
            EXPECT_EQ(folder.read(in(c, name)), "mine") << c.name;
        }
    }

    // A file written into a stale folder between its check and its removal.
    folder.write("data/config.ini.new-late00/" + mark, "");
    folder.write("data/config.ini.new-late00/new.ini", "[common]\n");
    panel::pauseScratchRemovalAfterCheck([&](const QString& judged) {
        if (judged.endsWith("late00"))
            folder.write("data/config.ini.new-late00/photo.jpg", "\xff\xd8");
    });
    panel::removeStaleScratchFolders(QString::fromStdString(data.string()));
    panel::pauseScratchRemovalAfterCheck(nullptr);
    EXPECT_EQ(folder.read("data/config.ini.new-late00/photo.jpg"), "\xff\xd8");
    EXPECT_FALSE(fs::exists(data / "config.ini.new-late00/new.ini")) << "what was checked goes";
}

TEST(SingleInstanceGuard, TheKeyDependsOnTheProgramPathAndTheUser) {
    const QString key = panel::SingleInstanceGuard::keyFor("/opt/a/panel", 1000);
    EXPECT_NE(key, panel::SingleInstanceGuard::keyFor("/opt/b/panel", 1000));
    EXPECT_NE(key, panel::SingleInstanceGuard::keyFor("/opt/a/panel", 1001));
}

} // namespace
