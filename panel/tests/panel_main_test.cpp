#include "panel/single_instance_guard.h"
#include "testkit/file_size_limit.h"
#include "testkit/temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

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

protected:
    void setupChildProcess() override {
        constexpr uid_t kUnprivileged = 65534; // "nobody"
        if (m_unprivileged && ::getuid() == 0 &&
            (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
            ::_exit(99);
    }

private:
    bool m_unprivileged;
};

// The panel starts whatever the temporary folder is. Where the lock can be
// taken (as usual, or full: no file may grow) a second start hands over to
// the first and exits with 1 (the first, asked for its window, warns that no
// headset is there), and a killed panel leaves no lock behind. Where it
// cannot, the panel says why, naming the lock file's folder and the
// system's reason.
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
    const struct {
        const char* name;
        fs::path tmp;
        bool noRoom, unprivileged;
        const char* unguarded; // the system's reason the lock cannot be taken
    } cases[] = {
        {"as usual", folder.path(), false, false, nullptr},
        {"full", folder.path(), true, false, nullptr},
        {"missing", folder.path() / "missing", false, false, "No such file or directory"},
        {"a file, not a folder", folder.write("file", "x"), false, false, "Not a directory"},
        {"a folder the user may not write", readOnly, false, true, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testkit::FileSizeLimit> full;
        if (c.noRoom) full.emplace(0);
        {
            Probe first(data, c.tmp, c.unprivileged);
            ASSERT_TRUE(first.waitForLine("shown"));
            const std::string said = first.lines.join("\n").toStdString();
            if (c.unguarded) {
                EXPECT_NE(said.find("starts without the single-instance lock"), std::string::npos)
                    << said;
                EXPECT_NE(said.find(c.tmp.string() + "/headset-panel-"), std::string::npos) << said;
                EXPECT_NE(said.find(c.unguarded), std::string::npos) << said;
                continue;
            }
            EXPECT_EQ(said.find("single-instance"), std::string::npos) << said;
            Probe second(data, c.tmp);
            ASSERT_TRUE(second.waitForFinished(20000));
            EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(second.exitCode(), 1);
            EXPECT_FALSE(QString::fromUtf8(second.readAll()).contains("shown"))
                << "the second start opened a window";
            QString warning;
            ASSERT_TRUE(first.waitForLine("warning:", &warning));
            EXPECT_TRUE(warning.contains("Please connect"));
        } // the first is killed
        Probe next(data, c.tmp);
        EXPECT_TRUE(next.waitForLine("shown"));
    }
}

// What a panel stopped in the middle of a write left in its data folders
// goes at the next start; a scratch folder another writer holds, and a
// folder of the user's that only looks like one, stay.
TEST(PanelMain, TheStartRemovesWhatAStoppedWriteLeft) {
    testkit::TempFolder folder;
    folder.write("data/profile.ini.new-abc123/new.ini", "[option]\n0=1, 2");
    folder.write("data/profile.ini.new-abc123/new.ini.lock", "");
    folder.write("data/macro/M.bin.new-x1y2z3/kept", "[config]\n");
    folder.write("data/config.ini.new-held00/new.ini", "[common]\n");
    folder.write("data/photos.new-abc123/holiday.jpg", "\xff\xd8");
    const int held = ::open((folder.path() / "data/config.ini.new-held00").c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Probe probe(folder.path() / "data", folder.path());
    ASSERT_TRUE(probe.waitForLine("shown"));
    EXPECT_FALSE(fs::exists(folder.path() / "data/profile.ini.new-abc123"));
    EXPECT_FALSE(fs::exists(folder.path() / "data/macro/M.bin.new-x1y2z3"));
    EXPECT_EQ(folder.read("data/config.ini.new-held00/new.ini"), "[common]\n");
    EXPECT_EQ(folder.read("data/photos.new-abc123/holiday.jpg"), "\xff\xd8");
    ::close(held);
}

TEST(SingleInstanceGuard, TheKeyDependsOnTheProgramPath) {
    EXPECT_EQ(panel::SingleInstanceGuard::keyFor("/opt/a/panel"),
              panel::SingleInstanceGuard::keyFor("/opt/a/panel"));
    EXPECT_NE(panel::SingleInstanceGuard::keyFor("/opt/a/panel"),
              panel::SingleInstanceGuard::keyFor("/opt/b/panel"));
}

} // namespace
