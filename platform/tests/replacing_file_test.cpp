#include "platform/io/replacing_file.h"

#include "testkit/file_size_limit.h"
#include "testkit/open_fifo.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using io::ReplacingFile;

constexpr char oldText[] = "the old file\n";
constexpr char newText[] = "the new file\n";
constexpr char outsideText[] = "a file outside the folder\n";

// What a case puts in place of a name, and how the test checks it afterwards:
// `untouched`, the name and what it led to are as they were; `kept`, what it
// led to is (all a replace of the name must leave).
struct Planted {
    std::function<bool()> untouched;
    std::shared_ptr<void> keep; // lives until the case ends
    std::function<bool()> kept = [] { return true; };
};

struct Plant {
    const char* what;
    std::function<Planted(const testkit::TempFolder& here, const testkit::TempFolder& outside,
                          const fs::path& at)>
        make;
};

bool holds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == text;
}

// A link at `at` to `to`; `kept` is what must hold of what it leads to.
Planted linkTo(
    const fs::path& at, const fs::path& to, std::function<bool()> kept = [] { return true; }) {
    fs::create_symlink(to, at);
    return {[at, to, kept] { return fs::is_symlink(at) && fs::read_symlink(at) == to && kept(); },
            nullptr, kept};
}

// A link to a file holding outsideText, written by `folder` as `name`.
Planted linkToFile(const fs::path& at, const testkit::TempFolder& folder, const char* name) {
    const fs::path to = folder.write(name, outsideText);
    return linkTo(at, to, [to] { return holds(to, outsideText); });
}

const Plant plants[] = {
    {"a FIFO",
     [](auto&, auto&, const fs::path& at) {
         auto fifo = std::make_shared<testkit::OpenFifo>(at);
         return Planted{[fifo, at] { return fs::is_fifo(at) && fifo->untouched(); }, fifo};
     }},
    {"a link out of the folder",
     [](auto&, const testkit::TempFolder& outside, const fs::path& at) {
         return linkToFile(at, outside, "kept.txt");
     }},
    {"a link to a file of the folder",
     [](const testkit::TempFolder& here, auto&, const fs::path& at) {
         return linkToFile(at, here, "other.txt");
     }},
    {"a link to a device",
     [](auto&, auto&, const fs::path& at) { return linkTo(at, "/dev/null"); }},
    {"a directory",
     [](auto&, auto&, const fs::path& at) {
         fs::create_directory(at);
         return Planted{[at] { return fs::is_directory(at) && fs::is_empty(at); }, nullptr};
     }},
};

// New names taken from the back of names, which the test then reads.
ReplacingFile::NameSuffixes lastFirst(std::vector<std::string>& names) {
    return [&names] {
        const std::string next = names.back();
        names.pop_back();
        return next;
    };
}

// The names in the folder besides the ones listed.
std::set<std::string> othersIn(const fs::path& folder, std::set<std::string> listed) {
    std::set<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!listed.contains(entry.path().filename().string()))
            others.insert(entry.path().filename().string());
    return others;
}

// The new file's first name is taken by something: it is neither followed
// nor opened, and another name serves.
TEST(ReplacingFile, WhatStandsInTheNewFilesPlaceIsPassedOver) {
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        testkit::TempFolder here, outside;
        const fs::path target = here.write("file.txt", oldText);
        const Planted planted = plant.make(here, outside, here.path() / "file.txt.new-taken1");
        std::vector<std::string> names = {"fresh1", "taken1"};
        ReplacingFile file(target, lastFirst(names));
        ASSERT_TRUE(file.create() && file.append(newText) && file.replaceTarget()) << file.reason();
        EXPECT_TRUE(names.empty()) << "the taken name was never tried";
        EXPECT_TRUE(holds(target, newText));
        EXPECT_TRUE(planted.untouched());
        EXPECT_EQ(othersIn(here.path(), {"file.txt", "file.txt.new-taken1", "other.txt"}),
                  std::set<std::string>{});
    }
}

// When every name tried is taken, nothing is written and the file stays.
TEST(ReplacingFile, ASaveWithNoFreeNameIsRefusedAndTheFileStays) {
    testkit::TempFolder here, outside;
    const fs::path target = here.write("file.txt", oldText);
    const testkit::OpenFifo fifo(here.path() / "file.txt.new-taken1");
    ReplacingFile file(target, [] { return "taken1"; });
    EXPECT_FALSE(file.create());
    EXPECT_NE(file.reason().find("64 names tried were all taken"), std::string::npos)
        << file.reason();
    EXPECT_FALSE(file.replaceTarget());
    EXPECT_TRUE(holds(target, oldText));
    EXPECT_TRUE(fifo.untouched());
}

// A new file of a writer that died (a regular file no one holds) is removed;
// one whose writer is at work is left alone.
TEST(ReplacingFile, NewFilesLeftByAWriterThatDiedAreRemovedOnlyThem) {
    testkit::TempFolder here;
    const fs::path target = here.write("file.txt", oldText);
    here.write("file.txt.new", "cut sh");        // as earlier versions named it
    here.write("file.txt.new-stale1", "cut sh"); // as this one does
    here.write("file.txt.new-held01", "at work");
    here.write("file.txt.newer", "not a new file of its own");
    const int held = ::open((here.path() / "file.txt.new-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::vector<std::string> names = {"fresh1", "stale1"};
    ReplacingFile file(target, lastFirst(names));
    ASSERT_TRUE(file.create() && file.append(newText) && file.replaceTarget()) << file.reason();
    ::close(held);
    EXPECT_EQ(names.size(), 1u) << "the stale file's name was not free";
    EXPECT_TRUE(holds(target, newText));
    EXPECT_EQ(othersIn(here.path(), {"file.txt"}),
              (std::set<std::string>{"file.txt.new-held01", "file.txt.newer"}));
}

// In the target's place: a regular file, a link to one in the folder and a
// link to nothing are replaced (the link itself, never what it leads to);
// anything the loader refuses is refused and stays as it was.
TEST(ReplacingFile, WhatStandsInTheTargetsPlaceIsReplacedOnlyWhenTheLoaderWouldReadIt) {
    const Plant stale{"a stale regular file", [](const testkit::TempFolder& here, auto&, auto&) {
                          here.write("file.txt", oldText);
                          return Planted{};
                      }};
    const Plant dangling{"a link to nothing",
                         [](const testkit::TempFolder& here, auto&, const fs::path& at) {
                             const fs::path gone = here.path() / "gone";
                             return linkTo(at, gone, [gone] { return !fs::exists(gone); });
                         }};
    struct Case {
        const Plant* plant;
        const char* refusal; // null: replaced
    };
    const Case cases[] = {
        {&plants[0], "a FIFO, not a regular file"},
        {&plants[1], "a link leading outside"},
        {&plants[2], nullptr},
        {&plants[3], "a link leading outside"},
        {&plants[4], "a directory, not a regular file"},
        {&stale, nullptr},
        {&dangling, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plant->what);
        testkit::TempFolder here, outside;
        const fs::path target = here.path() / "file.txt";
        const Planted planted = c.plant->make(here, outside, target);
        ReplacingFile file(target);
        ASSERT_TRUE(file.create() && file.append(newText)) << file.reason();
        if (c.refusal == nullptr) {
            ASSERT_TRUE(file.replaceTarget()) << file.reason();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_TRUE(holds(target, newText));
            EXPECT_TRUE(planted.kept());
        } else {
            EXPECT_FALSE(file.replaceTarget());
            EXPECT_NE(file.reason().find("will not replace " + target.string() + ": " + c.refusal),
                      std::string::npos)
                << file.reason();
            EXPECT_TRUE(planted.untouched());
        }
        EXPECT_EQ(othersIn(here.path(), {"file.txt", "other.txt"}), std::set<std::string>{})
            << "the new file was left";
    }
}

// A copy kept aside takes the first free name and replaces nothing, a link
// to nothing included.
TEST(ReplacingFile, ACopyKeptAsideReplacesNothing) {
    testkit::TempFolder here, outside;
    const fs::path target = here.write("file.txt", oldText);
    here.write("file.txt.aside-1", "first");
    fs::create_symlink(outside.path() / "not-yet", here.path() / "file.txt.aside-2");
    ReplacingFile copy(target);
    fs::path kept;
    ASSERT_TRUE(copy.create() && copy.append(newText)) << copy.reason();
    ASSERT_TRUE(copy.keepUnderFreeName(
        [&](int n) { return here.path() / ("file.txt.aside-" + std::to_string(n)); }, kept))
        << copy.reason();
    EXPECT_EQ(kept, here.path() / "file.txt.aside-3");
    EXPECT_TRUE(holds(kept, newText));
    EXPECT_TRUE(holds(here.path() / "file.txt.aside-1", "first"));
    EXPECT_FALSE(fs::exists(outside.path() / "not-yet"));
    EXPECT_TRUE(holds(target, oldText));
}

// A new file is removed on every way out but its rename, and a failed write
// says why.
TEST(ReplacingFile, ANewFileNeverRenamedIsRemoved) {
    testkit::TempFolder here;
    const fs::path target = here.write("file.txt", oldText);
    {
        ReplacingFile abandoned(target);
        ASSERT_TRUE(abandoned.create() && abandoned.append(newText)) << abandoned.reason();
        EXPECT_EQ(othersIn(here.path(), {"file.txt"}).size(), 1u);
    }
    EXPECT_EQ(othersIn(here.path(), {"file.txt"}), std::set<std::string>{});

    // Past the process's file size limit a write fails (EFBIG, the signal ignored).
    ReplacingFile file(target);
    bool created = false, appended = false;
    {
        const testkit::FileSizeLimit full(4);
        ASSERT_TRUE(full.set());
        created = file.create();
        appended = created && file.append(newText);
    }
    ASSERT_TRUE(created) << file.reason();
    EXPECT_FALSE(appended);
    EXPECT_NE(file.reason().find("cannot write " + target.string() + ".new-"), std::string::npos)
        << file.reason();
    EXPECT_NE(file.reason().find(std::strerror(EFBIG)), std::string::npos) << file.reason();
    EXPECT_EQ(othersIn(here.path(), {"file.txt"}), std::set<std::string>{});
    EXPECT_FALSE(file.replaceTarget());
    EXPECT_TRUE(holds(target, oldText));
}

// Writers on one target at once never fail, never mix their texts, and
// leave no new file behind: the target ends as one of the texts whole.
TEST(ReplacingFile, WritersAtOnceNeverFailAndTheLastWins) {
    constexpr int writers = 6, rounds = 5;
    testkit::TempFolder here;
    const fs::path target = here.path() / "file.txt";
    // Texts long enough that writes of two writers into one file would mix.
    const auto text = [](int writer, int round) {
        return std::string(256 * 1024, static_cast<char>('a' + writer)) + std::to_string(round);
    };
    std::vector<std::string> failures(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                ReplacingFile file(target);
                if (!file.create() || !file.append(text(w, r)) || !file.replaceTarget())
                    failures[w] += file.reason() + "\n";
            }
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    bool whole = false;
    for (int w = 0; w < writers; ++w) whole = whole || holds(target, text(w, rounds - 1));
    EXPECT_TRUE(whole) << "the file is none of the last texts whole";
    EXPECT_EQ(othersIn(here.path(), {"file.txt"}), std::set<std::string>{});
}

} // namespace
