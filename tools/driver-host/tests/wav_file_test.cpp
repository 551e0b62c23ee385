// The WAV file as the run writes it, byte for byte as a reader meets it:
// cut short, refused by the system, at its limit, made new whatever stands
// at its path, never left without its header.
#include "testkit/file_size_limit.h"
#include "testkit/temp_folder.h"
#include "testkit/unprivileged_user.h"
#include "tools/driver-host/tests/wav_reading.h"
#include "tools/driver-host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using driverhost::WavFormat;
using driverhost::WavWriter;

constexpr WavFormat Stereo16{48000, 2, 2, 16, 0x3};

std::vector<std::uint8_t> Counting(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

std::string Text(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = driverhost::testing::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// A writer that has made its file at `path` and written the header of `format`.
void Begin(WavWriter& writer, const std::string& path, const WavFormat& format) {
    std::string reason;
    ASSERT_TRUE(writer.prepare(path, reason)) << reason;
    ASSERT_TRUE(writer.begin(format, reason)) << reason;
}

// Pieces appended and never finished: after each, the file opens with the
// whole frames so far (a piece of a frame waits), its RIFF size the file's
// length, and an extensible file's fact chunk their count.
TEST(WavWriter, AFileCutShortOpensWithTheWholeFramesWritten) {
    const struct {
        const char* name;
        WavFormat format;
        std::uint32_t headerBytes; // independently: 12 + 24 + 8, or 12 + 48 + 12 + 8
    } cases[] = {
        {"16-bit stereo, plain", Stereo16, 44},
        {"24 in 32, extensible", {96000, 2, 4, 24, 0x3}, 80},
        {"7.1 16-bit, extensible", {48000, 8, 2, 16, 0x63F}, 80},
        {"mono 24-bit, odd frames", {44100, 1, 3, 24, 0x4}, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string path = (folder.path() / "cut.wav").string();
        const std::uint32_t block = c.format.frameBytes();
        const std::vector<std::uint8_t> data = Counting(block * 10 + block / 2);
        WavWriter writer;
        ASSERT_NO_FATAL_FAILURE(Begin(writer, path, c.format));
        std::string reason;
        std::size_t given = 0;
        for (const std::size_t piece : {block * 3 + 1, block * 4, block * 3 + block / 2 - 1}) {
            ASSERT_TRUE(writer.append(std::span(data).subspan(given, piece), reason)) << reason;
            given += piece;
            const std::vector<std::uint8_t> bytes = driverhost::testing::ReadFile(path);
            const std::size_t whole = given / block * block;
            ASSERT_EQ(bytes.size(), c.headerBytes + whole);
            const auto wav = driverhost::testing::ReadWav(path);
            ASSERT_TRUE(wav);
            EXPECT_EQ(wav->data, std::vector<std::uint8_t>(data.begin(), data.begin() + whole));
            EXPECT_EQ(wav->factFrames.has_value(), c.headerBytes == 80);
            if (wav->factFrames) {
                EXPECT_EQ(*wav->factFrames, whole / block);
            }
        }
        ASSERT_TRUE(writer.finish(reason)) << reason;
        const std::vector<std::uint8_t> done = driverhost::testing::ReadFile(path);
        // Odd data takes a pad byte, which the RIFF size counts.
        const std::size_t whole = data.size() / block * block;
        EXPECT_EQ(done.size(), c.headerBytes + whole + whole % 2);
        const auto wav = driverhost::testing::ReadWav(path);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->data.size(), whole);
    }
}

// A file size limit stands in for a full disk: the write fails with the
// system's reason, and the file left holds the whole frames that reached
// it, its header saying so.
TEST(WavWriter, AFailedWriteNamesTheReasonAndLeavesAConsistentFile) {
    const testkit::TempFolder folder;
    const std::string path = (folder.path() / "full.wav").string();
    WavWriter writer;
    ASSERT_NO_FATAL_FAILURE(Begin(writer, path, Stereo16));
    std::string reason;
    bool wrote = false;
    {
        const testkit::FileSizeLimit limit(44 + 1002); // 250 frames and half of one
        ASSERT_TRUE(limit.set());
        wrote = writer.append(Counting(4 * 400), reason);
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(reason, std::strerror(EFBIG));
    EXPECT_FALSE(writer.append(Counting(4), reason));
    const auto wav = driverhost::testing::ReadWav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->data, Counting(4 * 250));
    EXPECT_EQ(driverhost::testing::ReadFile(path).size(), 44u + 1000u);
}

// A file at its limit (lowered here; a RIFF size of 4 GiB at most
// otherwise): the write that goes past it writes the frames that fit,
// fails naming the limit, and keeps nothing of the rest, a piece of a frame
// included; every write after it fails the same way, and the file holds
// the frames that fit, its header saying so.
TEST(WavWriter, AtItsLimitAWriteFailsKeepingTheFramesThatFitAndNothingElse) {
    const struct {
        const char* name;
        WavFormat format;
        std::uint64_t mostRiffBytes;
        std::size_t fit; // frames, found by hand
        std::uint32_t headerBytes;
    } cases[] = {
        // 36 bytes of header and 100 frames of 4 bytes.
        {"16-bit stereo, plain", Stereo16, 36 + 400, 100, 44},
        // 101 frames of 3 bytes and their pad byte; 102 would take 306.
        {"mono 24-bit, odd frames", {44100, 1, 3, 24, 0x4}, 36 + 304, 101, 44},
        // 72 bytes of header and fact chunk, 50 frames of 8 bytes and 7 over.
        {"24 in 32, extensible", {96000, 2, 4, 24, 0x3}, 72 + 407, 50, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::string path = (folder.path() / "full.wav").string();
        const std::uint32_t block = c.format.frameBytes();
        const std::vector<std::uint8_t> data = Counting(block * (c.fit + 40) + 1);
        EXPECT_EQ(driverhost::WavMostFrames(c.format, c.mostRiffBytes), c.fit);
        WavWriter writer(c.mostRiffBytes);
        ASSERT_NO_FATAL_FAILURE(Begin(writer, path, c.format));
        std::string reason;
        const std::size_t first = block * (c.fit - 10) + 1; // a piece of a frame waits
        ASSERT_TRUE(writer.append(std::span(data).first(first), reason)) << reason;
        EXPECT_FALSE(writer.append(std::span(data).subspan(first), reason));
        const std::string full = "the file is full: a WAV file of " + std::to_string(block) +
                                 "-byte frames holds " + std::to_string(c.fit) +
                                 " of them (a RIFF size of " + std::to_string(c.mostRiffBytes) +
                                 " bytes at most)";
        EXPECT_EQ(reason, full);
        EXPECT_EQ(writer.waitingBytes(), 0u);
        EXPECT_EQ(writer.frames(), c.fit);
        const std::vector<std::uint8_t> kept(data.begin(), data.begin() + c.fit * block);
        for (int again = 0; again < 2; ++again) {
            const auto wav = driverhost::testing::ReadWav(path);
            ASSERT_TRUE(wav);
            EXPECT_EQ(wav->data, kept);
            EXPECT_EQ(driverhost::testing::ReadFile(path).size(), c.headerBytes + kept.size());
            reason.clear();
            EXPECT_FALSE(writer.append(Counting(block * 1000), reason));
            EXPECT_EQ(reason, full);
            EXPECT_EQ(writer.waitingBytes(), 0u);
        }
        EXPECT_FALSE(writer.finish(reason));
        EXPECT_EQ(reason, full);
    }
    // A limit above what the RIFF size counts is that; one below the header holds nothing.
    EXPECT_EQ(driverhost::WavMostFrames(Stereo16, 1ull << 40), (0xFFFFFFFFull - 36) / 4);
    EXPECT_EQ(driverhost::WavMostFrames(Stereo16, 20), 0u);
}

// What stands at the path: each kind that is not a regular file is
// refused, naming it, and left as it was; a regular file is replaced by a
// new one, so another name of it (a hard link) keeps its bytes.
TEST(WavWriter, NothingAtThePathIsFollowedOrOpened) {
    const testkit::TempFolder folder;
    const std::filesystem::path outside = folder.path() / "outside.txt";
    std::ofstream(outside) << "keep";
    const std::string link = (folder.path() / "link.wav").string();
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const std::string fifo = (folder.path() / "fifo.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string dir = (folder.path() / "dir.wav").string();
    std::filesystem::create_directory(dir);
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {link, "it is a link, which is not followed"},
        {fifo, "it is a FIFO"},
        {dir, "it is a folder"},
        {"/dev/null", "it is a device"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        WavWriter writer;
        std::string reason;
        EXPECT_FALSE(writer.prepare(c.path, reason));
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(Text(outside), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // A link planted between the check and the file's making is refused too.
    const std::string late = (folder.path() / "late.wav").string();
    {
        WavWriter writer;
        std::string reason;
        ASSERT_TRUE(writer.prepare(late, reason)) << reason;
        std::filesystem::remove(late);
        ASSERT_EQ(::symlink(outside.c_str(), late.c_str()), 0);
        EXPECT_FALSE(writer.begin(Stereo16, reason));
    }
    EXPECT_EQ(Text(outside), "keep");

    const std::filesystem::path old = folder.path() / "old.wav";
    const std::filesystem::path other = folder.path() / "other-name.wav";
    std::ofstream(old) << "old bytes";
    std::filesystem::create_hard_link(old, other);
    ASSERT_TRUE(driverhost::writeWav(old.string(), Stereo16, Counting(40)));
    const auto wav = driverhost::testing::ReadWav(old);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->data, Counting(40));
    EXPECT_EQ(Text(other), "old bytes");
}

// The writer replaces a file: it makes a new one in the folder and unlinks
// the old, so the check before the run asks the folder, not the file: a
// writable file in a folder the user cannot write is refused (before the
// run, not as it ends); a read-only file in a folder the user can write is
// taken and replaced; in a sticky folder (a shared temporary one) a file
// of another user is refused.
TEST(WavWriter, TheFolderDecidesWhetherAFileCanBeReplaced) {
    const testkit::TempFolder folder;
    const std::filesystem::path shut = folder.path() / "shut", sticky = folder.path() / "sticky";
    const std::filesystem::path writable = folder.write("shut/writable.wav", "old bytes");
    const std::filesystem::path readonly = folder.write("open/readonly.wav", "old bytes");
    const std::filesystem::path others = folder.write("sticky/others.wav", "old bytes");
    for (const auto& [path, mode] : {std::pair{folder.path(), 0755},
                                     {shut, 0555},
                                     {folder.path() / "open", 0777},
                                     {sticky, 01777},
                                     {writable, 0666},
                                     {readonly, 0444},
                                     {others, 0666}})
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
    std::string whyNot;
    const std::optional<testkit::UnprivilegedUser> user = testkit::UnprivilegedUser::find(whyNot);
    if (!user) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(user->own(writable));
    ASSERT_TRUE(user->own(readonly));
    const std::optional<std::string> found = user->run(
        [&] {
            std::string found;
            const auto refused = [&found](const std::filesystem::path& file,
                                          const std::string& wanted) {
                WavWriter writer;
                std::string reason;
                if (writer.prepare(file.string(), reason) || reason != wanted)
                    found += file.string() + ": " + reason + "\n";
            };
            refused(writable, "the file is replaced, and its folder " + shut.string() +
                                  " does not let it be: Permission denied");
            WavWriter writer;
            std::string reason;
            if (!writer.prepare(readonly.string(), reason) || !writer.begin(Stereo16, reason) ||
                !writer.append(Counting(40), reason) || !writer.finish(reason))
                found += "the read-only file was not replaced: " + reason + "\n";
            const auto wav = driverhost::testing::ReadWav(readonly);
            if (!wav || wav->data != Counting(40)) found += "the replaced file lacks the frames\n";
            // (Another user's file can be made only by root: as nobody it is root's.)
            struct stat status {};
            if (::stat(others.c_str(), &status) == 0 && status.st_uid != ::geteuid())
                refused(others, "the file is replaced, and its folder " + sticky.string() +
                                    " lets only the file's owner remove it");
            return found;
        },
        whyNot);
    ASSERT_TRUE(found) << whyNot;
    EXPECT_EQ(*found, "");
    EXPECT_EQ(Text(writable), "old bytes");
    EXPECT_EQ(Text(others), "old bytes");
    ::chmod(shut.c_str(), 0755);
}

// A file never begun (the run refused after the check) or that cannot take
// its header (a file size limit at nothing or within it) is never at its
// path, not even before it begins; a file that stood there stays as it was.
TEST(WavWriter, AFileWithoutItsHeaderIsNeverLeftAndAnOldOneKept) {
    const struct {
        const char* name;
        std::optional<rlim_t> limit; // none: never begun
        bool old;                    // a file stands at the path
    } cases[] = {
        {"never begun", std::nullopt, false},
        {"never begun, an old file there", std::nullopt, true},
        {"no room at all", 0, false},
        {"room for part of the header", 20, false},
        {"part of the header, an old file there", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempFolder folder;
        const std::filesystem::path path = folder.path() / "new.wav";
        if (c.old) std::ofstream(path) << "old bytes";
        const auto left = [&] { // the old file alone, or nothing
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}),
                      c.old ? 1 : 0);
            EXPECT_TRUE(!c.old || Text(path) == "old bytes");
        };
        {
            WavWriter writer;
            std::string reason;
            ASSERT_TRUE(writer.prepare(path.string(), reason)) << reason;
            left();
            if (c.limit) {
                const testkit::FileSizeLimit limit(*c.limit);
                ASSERT_TRUE(limit.set());
                EXPECT_FALSE(writer.begin(Stereo16, reason));
                EXPECT_EQ(reason, std::strerror(EFBIG));
                left();
            }
        }
        left();
    }
}

// The most frames a file holds: its RIFF size, a 32-bit field, counts the
// header after its first 8 bytes, so the extensible header leaves 36 bytes
// less room than the plain one.
TEST(WavWriter, TheMostFramesFollowTheHeaderWritten) {
    const std::uint64_t riff = 0xFFFFFFFFull;
    EXPECT_EQ(driverhost::WavMostFrames(Stereo16), (riff - 36) / 4);
    EXPECT_EQ(driverhost::WavMostFrames({48000, 2, 4, 24, 0x3}), (riff - 72) / 8);
    EXPECT_EQ(driverhost::WavMostFrames({48000, 8, 2, 16, 0x63F}), (riff - 72) / 16);
    // Odd data takes a pad byte within the same room.
    const std::uint64_t mono24 = driverhost::WavMostFrames({44100, 1, 3, 24, 0x4});
    EXPECT_LE(mono24 * 3 + (mono24 * 3) % 2, riff - 36);
    EXPECT_GT((mono24 + 1) * 3 + ((mono24 + 1) * 3) % 2, riff - 36);
}

} // namespace
