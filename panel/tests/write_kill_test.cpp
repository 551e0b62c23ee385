// Every writer of the panel's data files killed at each moment its write
// changes the disk (panel_write_kill_probe): every file is the old or the
// new one whole, a copy kept aside is whole, and the next start leaves no
// scratch folder.

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A fresh folder for the rounds, in memory when the system has a shared
// memory folder: a kill is no power cut, so what reached the disk is what
// the folder holds, and the rounds' many flushes cost nothing there.
class RoundsFolder {
public:
    RoundsFolder() {
        const fs::path base =
            ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "headset-kills-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~RoundsFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    RoundsFolder(const RoundsFolder&) = delete;
    RoundsFolder& operator=(const RoundsFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TEST(PanelWriteKills, EveryFileIsOldOrNewWholeAndTheNextStartLeavesNothingBehind) {
    const RoundsFolder folder;
    ASSERT_FALSE(folder.path().empty());
    QProcess probe;
    probe.start(PANEL_WRITE_KILL_PROBE, {QString::fromStdString(folder.path().string())});
    ASSERT_TRUE(probe.waitForFinished(600000));
    const QString said = QString::fromUtf8(probe.readAllStandardOutput());
    if (probe.exitCode() == 2) GTEST_SKIP() << said.toStdString();
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << said.toStdString();
    const QRegularExpression round(
        "^(.*): (\\d+) kills: (\\d+) left the old files, (\\d+) the new ones");
    int rounds = 0;
    for (const QString& line : said.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = round.match(line);
        if (!m.hasMatch()) continue;
        ++rounds;
        RecordProperty(m.captured(1).toStdString(),
                       line.mid(m.captured(1).size() + 2).toStdString());
        // Killed before the new file took the old one's place and after.
        EXPECT_GT(m.captured(3).toInt(), 0) << line.toStdString();
        EXPECT_GT(m.captured(4).toInt(), 0) << line.toStdString();
    }
    // Six writers on a clean and a damaged file, the start's loading of a
    // damaged profile and a reset of the preferences.
    EXPECT_EQ(rounds, 14) << said.toStdString();
}

} // namespace
