// The panel's readers whatever the temporary folder is: missing, not a
// folder, not writable, or full (no file may grow, in it or in the data
// folder). A sound file reads the same in every case and nothing is warned
// about. A file that cannot be read is named in a warning by every reader,
// a reader that can fail fails rather than give defaults, and the file is
// left as it is. The readers run as a user whom permissions bind.

#include "panel/tests/data_files.h"
#include "panel/tests/debug_lines.h"
#include "testkit/file_size_limit.h"
#include "testkit/unprivileged_user.h"

namespace {

using namespace panel_test;
namespace fs = std::filesystem;

class PanelTemporaryFolder : public testing::Test {
protected:
    void SetUp() override {
        if (!m_user) GTEST_SKIP() << m_whyNot;
        for (const Writer& w : kWriters)
            for (const auto& [name, bytes] : madeFiles(w))
                if (bytes != "(folder)") folder.write("data/" + name, bytes);
        folder.write("data/i18n/lang_031000.ini",
                     "[strings]\nname=Panel\n1=Speaker\n2=Microphone\n[font]\nfamily=F\ntotal=2\n");
        fs::permissions(folder.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }

    // What `readers` show of the data folder, read as the user with TMPDIR
    // `tmp` (when given) while no file may grow when `noRoom`; then every
    // failure they warned about.
    std::string readAsTheUser(const std::vector<Reader>& readers, const std::string& tmp = {},
                              bool noRoom = false) {
        const std::optional<std::string> said = m_user->run(
            [&] {
                if (!tmp.empty()) qputenv("TMPDIR", QByteArray::fromStdString(tmp));
                std::optional<testkit::FileSizeLimit> full;
                if (noRoom && !full.emplace(0).set()) return std::string("no file size limit");
                const DebugLines debug;
                QStringList read;
                for (const Reader& r : readers) read << r.read(pathIn(folder, "data"));
                return (read.join("\n") + "\nfailures:\n" +
                        debug.lines().filter("could not").join("\n"))
                    .toStdString();
            },
            m_whyNot);
        EXPECT_TRUE(said) << m_whyNot;
        return said.value_or("");
    }

    testkit::TempFolder folder;
    const fs::path data = folder.path() / "data";

private:
    std::string m_whyNot;
    const std::optional<testkit::UnprivilegedUser> m_user =
        testkit::UnprivilegedUser::find(m_whyNot);
};

TEST_F(PanelTemporaryFolder, SoundFilesReadTheSameWhateverTheTemporaryFolderIs) {
    const std::vector<Reader> all(std::begin(kReaders), std::end(kReaders));
    const std::string sound = readAsTheUser(all);
    // What the folder holds, as the user set it, and no failure.
    EXPECT_EQ(sound, "option 2 time 12 profile 2\n0,31000,1 English\nPanel F,Speaker,Microphone\n"
                     "speed 3 lines 7 mouse 10 double click 620\n"
                     "slot 4 4 lines A    [Down]|A      [Up]\nfailures:\n");
    const fs::path readOnly = folder.path() / "read-only", writable = folder.path() / "tmp";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directories(writable);
    fs::permissions(writable, fs::perms::all);
    const struct {
        const char* name;
        fs::path tmp;
        bool noRoom;
    } cases[] = {
        {"missing", folder.path() / "missing", false},
        {"a file, not a folder", folder.write("a file", "x"), false},
        {"not writable", readOnly, false},
        {"full", writable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("a temporary folder that is ") + c.name);
        EXPECT_EQ(readAsTheUser(all, c.tmp.string(), c.noRoom), sound);
    }
}

TEST_F(PanelTemporaryFolder, AFileThatCannotBeReadIsReportedByEveryReaderAndNotTakenAsDefaults) {
    // What each reader shows of a file it cannot read: the pointer's and the
    // macro's getters fail, the profiles stay as they were, the preferences
    // and texts are what a missing file gives.
    const char* unreadable[] = {"option 0 time 0 profile 1", " ChineseSimplified", " ",
                                "speed none lines none mouse none double click 500",
                                "slot none -1 lines none"};
    const Files before = filesIn(data);
    for (std::size_t i = 0; i < std::size(kReaders); ++i) {
        const Reader& r = kReaders[i];
        SCOPED_TRACE(r.file);
        fs::permissions(data / r.file, fs::perms::none);
        const std::string said = readAsTheUser({r});
        fs::permissions(data / r.file, fs::perms::owner_read | fs::perms::others_read);
        EXPECT_EQ(said.substr(0, said.find("\nfailures:")), unreadable[i]);
        EXPECT_NE(said.find((data / r.file).string() + " could not be read"), std::string::npos)
            << said;
        EXPECT_EQ(filesIn(data), before);
    }
}

} // namespace
