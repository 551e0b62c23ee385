// Every writer of the panel's data files, on a clean and on each damaged
// file, against a disk that is full or fills while it writes: a file size
// limit at each 4 KiB step stands in for it, and a small file system of its
// own, filled, where one can be mounted. A write that does not fit is
// reported and leaves every file byte for byte as it was (a copy kept aside
// only whole) with nothing beside it; once there is room it is made.

#include "panel/tests/data_files.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/small_file_system.h"
#include "testkit/file_size_limit.h"

namespace {

using namespace panel_test;
namespace fs = std::filesystem;

// Writes with `w` on its files in `data` while `full(true)` holds, and checks
// what a refused write leaves and that it is made once `full(false)` gives
// room. Whether it was made while full, and the size of its file then.
std::pair<bool, std::size_t> writeWhileFull(const fs::path& data, const Writer& w,
                                            const std::function<void(bool)>& full) {
    const QString dir = QString::fromStdString(data.string());
    const QString path = dir + "/" + w.file;
    const Files before = filesIn(data);
    const Write write = w.open(dir, false);
    const DebugLines debug;
    full(true);
    const bool wrote = write();
    full(false);
    const std::size_t size = bytesOf(path).size();
    if (!wrote) {
        EXPECT_EQ(debug.countContaining(path + " could not be written"), 1) << debug.text();
        EXPECT_EQ(faultsAfter(before, filesIn(data), nullptr), "");
        EXPECT_TRUE(w.open(dir, false)());
    }
    EXPECT_TRUE(w.holdsSaved(dir));
    return {wrote, size};
}

TEST(PanelFullDisk, AWriteThatDoesNotFitIsReportedAndLeavesEveryFileAsItWas) {
    const SmallFileSystem disk(256 * 1024);
    std::vector<const Damage*> damages{nullptr};
    for (const Damage& d : kDamages) damages.push_back(&d);
    for (const Writer& w : kWriters) {
        for (const Damage* d : damages) {
            const std::string name = std::string(w.name) + ", " + (d ? d->name : "clean");
            SCOPED_TRACE(name);
            std::string steps;
            for (std::size_t limit = 0; limit < (1 << 20); limit += 4096) {
                SCOPED_TRACE(std::to_string(limit) + " bytes to a file");
                const testkit::TempFolder folder;
                const std::optional<std::string> original =
                    placeFiles(folder.path() / "data", w, d);
                if (!original) break;
                std::optional<testkit::FileSizeLimit> limited;
                const auto [wrote, after] =
                    writeWhileFull(folder.path() / "data", w, [&](bool full) {
                        if (!full) return limited.reset();
                        ASSERT_TRUE(limited.emplace(limit).set());
                    });
                steps += std::to_string(limit / 1024) + " KiB: " + (wrote ? "written" : "refused") +
                         ", " + std::to_string(original->size()) + " bytes before, " +
                         std::to_string(after) + " after; ";
                if (wrote) break;
            }
            // Refused with no room at all, made once it fits.
            EXPECT_EQ(steps.find("0 KiB: refused"), 0u) << steps;
            EXPECT_NE(steps.find("written"), std::string::npos) << steps;
            RecordProperty(name, steps);
            if (!disk.mounted()) continue;
            SCOPED_TRACE("a small file system of its own, filled");
            placeFiles(disk.path() / "data", w, d);
            EXPECT_FALSE(writeWhileFull(disk.path() / "data", w, [&](bool full) {
                             if (full) {
                                 EXPECT_TRUE(disk.fill());
                             } else {
                                 disk.makeRoom();
                             }
                         }).first);
        }
    }
    // Every check above ran: a note, not a skip, says what stood in for the
    // small file system.
    if (!disk.mounted())
        RecordProperty("small file system", "none can be mounted here (" + disk.refusal() +
                                                "); the file size limit stood in for it");
}

} // namespace
