#include "panel/single_instance_guard.h"
#include "panel/tests/small_file_system.h"
#include "testkit/temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534; // "nobody"

// The probe program, with what its start is given: the environment, and
// in the child before it runs, the limits a user's system may set.
class Probe : public QProcess {
public:
    // What the probe prints and what it warns about come as one stream.
    explicit Probe(const QProcessEnvironment& environment) {
        setProcessEnvironment(environment);
        setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Probe() override {
        kill();
        waitForFinished();
    }
    // No file may grow: a full disk under every folder.
    bool noRoom = false;
    // Runs as an unprivileged user (when started by the superuser).
    bool unprivileged = false;

    void start() { QProcess::start(PANEL_MAIN_PROBE, QStringList{}); }

    // Every line read so far.
    QStringList lines;

protected:
    void setupChildProcess() override {
        if (noRoom) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
        }
        if (unprivileged && ::getuid() == 0 &&
            (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
            ::_exit(99);
    }
};

// Waits for the probe to print a line starting with `prefix`; the limit only
// keeps a broken build from hanging.
bool waitForLine(Probe& process, const QString& prefix, QString* line = nullptr) {
    for (;;) {
        while (process.canReadLine()) {
            const QString text = QString::fromUtf8(process.readLine()).trimmed();
            process.lines.append(text);
            if (text.startsWith(prefix)) {
                if (line) *line = text;
                return true;
            }
        }
        if (!process.waitForReadyRead(20000)) return false;
    }
}

// The environment of a probe whose data folder is `data` and whose
// temporary folder is `tmp`.
QProcessEnvironment probeEnvironment(const fs::path& data, const fs::path& tmp) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANEL_PROBE_DATA", QString::fromStdString(data.string()));
    environment.insert("TMPDIR", QString::fromStdString(tmp.string()));
    return environment;
}

// A second start hands over to the first: it exits with 1, and the first,
// asked for its window, warns that no headset is there.
void expectSecondStartHandsOver(Probe& first, const QProcessEnvironment& environment,
                                const std::function<void(Probe&)>& setUp = nullptr) {
    Probe second(environment);
    if (setUp) setUp(second);
    second.start();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(QString::fromUtf8(second.readAll()).contains("shown"))
        << "the second start opened a window";
    QString warning;
    ASSERT_TRUE(waitForLine(first, "warning:", &warning));
    EXPECT_TRUE(warning.contains("Please connect"));
}

TEST(PanelMain, ASecondStartHandsOverAndExitsWithOne) {
    testkit::TempFolder folder;
    const QProcessEnvironment environment = probeEnvironment(folder.path() / "data", folder.path());
    Probe first(environment);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitForLine(first, "shown"));
    expectSecondStartHandsOver(first, environment);
}

TEST(PanelMain, AKilledPanelLeavesNoLockBehind) {
    testkit::TempFolder folder;
    const QProcessEnvironment environment = probeEnvironment(folder.path() / "data", folder.path());
    {
        Probe killed(environment);
        killed.start();
        ASSERT_TRUE(waitForLine(killed, "shown"));
    } // killed
    Probe next(environment);
    next.start();
    EXPECT_TRUE(waitForLine(next, "shown"));
}

TEST(PanelMain, WithAFullTemporaryFolderThePanelStartsAndASecondStartStillHandsOver) {
    testkit::TempFolder folder;
    const QProcessEnvironment environment = probeEnvironment(folder.path() / "data", folder.path());
    const auto full = [](Probe& p) { p.noRoom = true; };
    Probe first(environment);
    full(first);
    first.start();
    ASSERT_TRUE(waitForLine(first, "shown"));
    expectSecondStartHandsOver(first, environment, full);
    EXPECT_FALSE(first.lines.join("\n").contains("single-instance"));
}

TEST(PanelMain, OnAFullFileSystemWithItsDataThePanelStartsAndASecondStartHandsOver) {
    const panel_test::SmallFileSystem disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no file system of its own can be mounted here (" << disk.refusal()
                     << "); the file size limit stands in for it";
    fs::create_directories(disk.path() / "tmp");
    fs::create_directories(disk.path() / "data");
    ASSERT_TRUE(disk.fill());
    const QProcessEnvironment environment =
        probeEnvironment(disk.path() / "data", disk.path() / "tmp");
    Probe first(environment);
    first.start();
    ASSERT_TRUE(waitForLine(first, "shown"));
    expectSecondStartHandsOver(first, environment);
}

// A temporary folder the lock cannot be made in: the panel starts all the
// same and says why, naming the lock file's folder and the system's reason.
TEST(PanelMain, WhenTheLockCannotBeMadeThePanelStartsAndSaysWhy) {
    testkit::TempFolder folder;
    fs::create_directories(folder.path() / "data");
    fs::create_directories(folder.path() / "read-only");
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.path() / "data", fs::perms::all);
    fs::permissions(folder.path() / "read-only", fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::others_read |
                                                     fs::perms::others_exec);
    struct Case {
        const char* name;
        fs::path tmp;
        bool unprivileged;
        const char* reason;
    };
    const Case cases[] = {
        {"a missing folder", folder.path() / "missing", false, "No such file or directory"},
        {"a file for a folder", folder.write("file", "x"), false, "Not a directory"},
        {"a folder the user may not write", folder.path() / "read-only", true, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe(probeEnvironment(folder.path() / "data", c.tmp));
        probe.unprivileged = c.unprivileged;
        probe.start();
        ASSERT_TRUE(waitForLine(probe, "shown"));
        const QString said = probe.lines.join("\n");
        EXPECT_TRUE(said.contains("starts without the single-instance lock")) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromStdString(c.tmp.string()) + "/headset-panel-"))
            << said.toStdString();
        EXPECT_TRUE(said.contains(c.reason)) << said.toStdString();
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
    Probe probe(probeEnvironment(folder.path() / "data", folder.path()));
    probe.start();
    ASSERT_TRUE(waitForLine(probe, "shown"));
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
