// Every writer of the panel's data files on a disk that is full or fills
// while it writes: a file size limit at each 4 KiB step stands in for the
// disk, and a small file system of its own, filled, where one can be
// mounted. A write that does not fit is reported and leaves every file byte
// for byte as it was (a copy kept aside only whole), with no scratch folder
// beside it; once there is room the write holds what was saved.

#include "panel/tests/data_file_writers.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/small_file_system.h"
#include "testkit/file_size_limit.h"

#include <QString>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace panel;
using namespace panel_test;
namespace fs = std::filesystem;

constexpr std::size_t kStep = 4096;

// Every entry under `dir` by its name there, with a file's bytes.
std::map<std::string, std::string> contentsOf(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_regular_file())
            out[name] = bytesOf(QString::fromStdString(entry.path().string()));
        else
            out[name] = "(folder)";
    }
    return out;
}

// After a write that failed: every file as it was, nothing made beside it
// but, maybe, the whole copy of the damaged file it kept aside.
void expectLeftAsItWas(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after, const Writer& w,
                       const std::string& original) {
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        EXPECT_TRUE(now != after.end() && now->second == bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : after) {
        if (before.count(name)) continue;
        EXPECT_EQ(name, std::string(w.file) + ".damaged") << "left beside the file";
        EXPECT_EQ(bytes, original) << name << " is not the whole file kept aside";
    }
}

// The writer's file: clean, or with the damage of kDamages[damage].
struct FileCase {
    const char* name;
    std::optional<std::size_t> damage;
};

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases{{"clean", std::nullopt}};
    for (std::size_t d = 0; d < std::size(kDamages); ++d) cases.push_back({kDamages[d].name, d});
    return cases;
}

TEST(PanelFullDisk, AWriteThatDoesNotFitIsReportedAndLeavesTheFileAsItWasAtEveryStep) {
    for (const Writer& w : kWriters) {
        for (const FileCase& c : fileCases()) {
            std::string steps;
            int failed = 0;
            for (std::size_t limit = 0;; limit += kStep) {
                SCOPED_TRACE(std::string(w.name) + ", " + c.name + ", " + std::to_string(limit) +
                             " bytes to a file");
                testkit::TempFolder folder;
                const std::optional<std::string> original = damagedFile(
                    folder, w,
                    c.damage ? std::optional<Damage>(kDamages[*c.damage]) : std::nullopt);
                if (!original) break;
                const QString dir = pathIn(folder, "data");
                const QString path = dir + "/" + w.file;
                const auto before = contentsOf(folder.path() / "data");
                const Write write = w.open(dir, false);
                bool wrote = false;
                {
                    const DebugLines debug;
                    const testkit::FileSizeLimit full(limit);
                    ASSERT_TRUE(full.set());
                    wrote = write();
                    if (!wrote) {
                        EXPECT_EQ(debug.countContaining(path + " could not be written"), 1)
                            << debug.text();
                    }
                }
                const auto after = contentsOf(folder.path() / "data");
                if (wrote) {
                    EXPECT_TRUE(w.holdsSaved(dir));
                } else {
                    ++failed;
                    expectLeftAsItWas(before, after, w, *original);
                    // With room again the write is made.
                    EXPECT_TRUE(w.open(dir, false)());
                    EXPECT_TRUE(w.holdsSaved(dir));
                }
                steps += (steps.empty() ? "" : "; ") + std::to_string(limit / kStep * 4) +
                         " KiB: " + (wrote ? "written, " : "refused, ") +
                         std::to_string(original->size()) + " bytes before, " +
                         std::to_string(after.at(w.file).size()) + " after";
                if (wrote) break;
            }
            EXPECT_GE(failed, 1) << w.name << ", " << c.name << ": no step was too small";
            if (!steps.empty()) RecordProperty(std::string(w.name) + " (" + c.name + ")", steps);
        }
    }
}

TEST(PanelFullDisk, OnAFullFileSystemEveryWriterFailsAndWritesOnceThereIsRoom) {
    for (const Writer& w : kWriters) {
        for (const FileCase& c : {FileCase{"clean", std::nullopt}, FileCase{"damaged", 0}}) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            const SmallFileSystem disk(256 * 1024);
            if (!disk.mounted())
                GTEST_SKIP() << "no file system of its own can be mounted here (" << disk.refusal()
                             << "); the file size limit stands in for it";
            const fs::path data = disk.path() / "data";
            for (const auto& [name, bytes] : madeFiles(w)) {
                fs::create_directories((data / name).parent_path());
                std::ofstream(data / name, std::ios::binary) << bytes;
            }
            std::string original = madeFiles(w).at(w.file);
            if (c.damage) {
                const auto damaged = kDamages[*c.damage].apply(w, original);
                ASSERT_TRUE(damaged);
                original = *damaged;
                std::ofstream(data / w.file, std::ios::binary | std::ios::trunc) << original;
            }
            const QString dir = QString::fromStdString(data.string());
            const QString path = dir + "/" + w.file;
            const auto before = contentsOf(data);
            ASSERT_TRUE(disk.fill());
            {
                const DebugLines debug;
                EXPECT_FALSE(w.open(dir, false)());
                EXPECT_EQ(debug.countContaining(path + " could not be written"), 1) << debug.text();
            }
            expectLeftAsItWas(before, contentsOf(data), w, original);
            disk.makeRoom();
            EXPECT_TRUE(w.open(dir, false)());
            EXPECT_TRUE(w.holdsSaved(dir));
        }
    }
}

} // namespace
