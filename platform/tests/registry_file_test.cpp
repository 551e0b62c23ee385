/*
 * Tests RegistryFile, which loads a text file into the in-process registry and saves the registry
 * back. A save writes a new file beside the target and renames it into place, so a write that was
 * cut short leaves the old file whole, and no new file is left behind. Only a regular file in the
 * folder itself is loaded or replaced. A damaged file is refused and moved aside; lines the
 * registry cannot hold are left out, named in debug prints, and the file is copied aside. If that
 * move or copy fails, saves refuse to write over the file. Every step reports through a message
 * string.
 */
#include "platform/io/registry.h"
#include "platform/io/registry_file.h"
#include "platform/io/registry_text.h"
#include "platform/kernel/debug_print.h"
#include "testkit/file_size_limit.h"
#include "testkit/guarded_fifo.h"
#include "testkit/temp_folder.h"
#include "testkit/unprivileged_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace kernel;
using namespace io;

// This is the registry as dumpRegistry prints it, with every key line. The saved form below leaves
// out \Registry\Machine, since the line of its child brings it back on load, and adds the end
// line.
constexpr char contents[] = "\\Registry\n"
                            "\\Registry\\Machine\n"
                            "\\Registry\\Machine\\Settings\n"
                            "  \"IniVersion\" binary 03 00 00 00\n";
// The file that keeps it: the key lines a load needs, then the end line.
constexpr char savedContents[] = "\\Registry\n"
                                 "\\Registry\\Machine\\Settings\n"
                                 "  \"IniVersion\" binary 03 00 00 00\n"
                                 "end\n";

// One run of the program: a registry of its own kept in a file.
struct ProgramRun {
    explicit ProgramRun(const std::filesystem::path& file,
                        ReplacingFile::NameSuffixes suffixes = {})
        : keeper(file, std::move(suffixes)) {}

    // Declared before keeper, so it is constructed first and destroyed last; each run starts from
    // its own registry.
    Registry registry;
    RegistryFile keeper;
    // Load and save write what they did here; a clean save leaves it empty.
    std::string message;
};

class RegistryFileTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "registry.txt"; }

    testkit::TempFolder folder;
};

TEST_F(RegistryFileTest, ASavedRegistryLoadsIntoTheNextRun) {
    {
        ProgramRun run(file());
        ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message; // no file yet
        ASSERT_EQ(loadRegistry(contents), STATUS_SUCCESS);
        ASSERT_EQ(run.keeper.save(run.message), STATUS_SUCCESS) << run.message;
    }
    EXPECT_EQ(folder.read("registry.txt"), savedContents);
    // After the save, no .new file is left beside the target.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "registry.txt.new"));

    ProgramRun run(file());
    ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
    // The next run's load brings back every key, including \Registry\Machine, which the file did
    // not list.
    EXPECT_EQ(dumpRegistry(), contents);
}

TEST_F(RegistryFileTest, AFlushSavesTheRegistry) {
    ProgramRun run(file());
    ASSERT_EQ(loadRegistry(contents), STATUS_SUCCESS);
    RegistryKey key;
    ASSERT_EQ(openKey(key, makeUnicodeString(u"\\Registry\\Machine\\Settings")), STATUS_SUCCESS);
    // flushKey saves through the RegistryFile of the run in scope, writing the same text as an
    // explicit save.
    EXPECT_EQ(flushKey(key), STATUS_SUCCESS);
    EXPECT_EQ(folder.read("registry.txt"), savedContents);
}

TEST_F(RegistryFileTest, AWriteCutShortBesideTheFileLosesNothing) {
    folder.write("registry.txt", std::string(contents) + "end\n");
    // A half-written .new file from an earlier save is ignored by load, and the next save leaves
    // no file under that name.
    folder.write("registry.txt.new", "\\Registry\\Machine\\Half");
    ProgramRun run(file());
    ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
    EXPECT_EQ(dumpRegistry(), contents);
    ASSERT_EQ(run.keeper.save(run.message), STATUS_SUCCESS) << run.message;
    EXPECT_EQ(run.message, "") << "a clean save says nothing";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "registry.txt.new"));
}

struct Damage {
    const char* what;
    std::string text;
    const char* fault;
};

TEST_F(RegistryFileTest, ADamagedFileIsRefusedAndKeptAside) {
    const Damage cases[] = {
        {"cut short", std::string(contents), "it does not end with its end line"},
        {"cut inside the end line", std::string(contents) + "en", "it does not end"},
        {"a bad line", std::string(contents) + "garbage\nend\n", "line 5: neither"},
        {"not a registry file", "[VERSION]\r\nend\n", "line 1: a character outside"},
    };
    // The counter names each copy in turn: the first case's file is kept as registry.txt.damaged,
    // the second as registry.txt.damaged-2, and so on. The condition is evaluated before the
    // branch, so damaged is already 2 when the second name is built.
    int damaged = 0;
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write("registry.txt", c.text);
        Registry registry;
        // This key must come through the refused load unchanged; nothing from the damaged file is
        // merged in.
        ASSERT_EQ(loadRegistry("\\Registry\\Before\n"), STATUS_SUCCESS);
        RegistryFile keeper(file());
        std::string message;
        EXPECT_EQ(keeper.load(message), STATUS_FILE_CORRUPT_ERROR);
        const std::string aside =
            "registry.txt.damaged" + (damaged++ == 0 ? "" : "-" + std::to_string(damaged));
        EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        EXPECT_NE(message.find("kept as " + (folder.path() / aside).string()), std::string::npos)
            << message;
        EXPECT_EQ(folder.read(aside), c.text);
        EXPECT_EQ(dumpRegistry(), "\\Registry\n\\Registry\\Before\n");

        // The next save makes a new file and leaves the damaged one alone.
        EXPECT_EQ(keeper.save(message), STATUS_SUCCESS) << message;
        // The save wrote a fresh registry.txt, and the copy kept aside is as it was.
        EXPECT_EQ(folder.read(aside), c.text);
    }
}

TEST_F(RegistryFileTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    // A name so long that the name it would be kept under is too long for the folder.
    const std::string name(250, 'r');
    folder.write(name, "garbage\n");
    ProgramRun run(folder.path() / name);
    // The file cannot be moved aside, so load says it will not be written over, and every later
    // save refuses, leaving the file as it was.
    EXPECT_EQ(run.keeper.load(run.message), STATUS_FILE_CORRUPT_ERROR);
    EXPECT_NE(run.message.find("will not be written over"), std::string::npos) << run.message;
    EXPECT_EQ(run.keeper.save(run.message), STATUS_REGISTRY_IO_FAILED);
    EXPECT_NE(run.message.find("could not be kept aside"), std::string::npos) << run.message;
    EXPECT_EQ(folder.read(name), "garbage\n");
}

TEST_F(RegistryFileTest, ASaveThatCannotWriteLeavesTheFileAndSaysWhy) {
    // The folder does not exist, so the new file cannot be created and the save fails with a
    // message saying so.
    ProgramRun run(folder.path() / "missing" / "registry.txt");
    EXPECT_EQ(run.keeper.save(run.message), STATUS_REGISTRY_IO_FAILED);
    EXPECT_NE(run.message.find("cannot create"), std::string::npos) << run.message;

    RegistryKey key;
    ASSERT_EQ(createKey(key, makeUnicodeString(u"\\Registry\\Machine")), STATUS_SUCCESS);
    // flushKey fails the same way and prints the reason once to the debug log.
    EXPECT_EQ(flushKey(key), STATUS_REGISTRY_IO_FAILED);
    ASSERT_EQ(debugLog().size(), 1u);
    EXPECT_TRUE(debugLog()[0].starts_with("Registry flush failed: cannot create"));
}

TEST_F(RegistryFileTest, AFileThatCannotBeReadIsAnError) {
    // A directory stands at the file's name; load reports an I/O failure whose message says it
    // cannot read, not a damaged file.
    std::filesystem::create_directory(file());
    ProgramRun run(file());
    EXPECT_EQ(run.keeper.load(run.message), STATUS_REGISTRY_IO_FAILED);
    EXPECT_NE(run.message.find("cannot read"), std::string::npos) << run.message;
}

// A key line levels deep below "\Registry", each name "k".
std::string keyLevelsDeep(std::size_t levels) {
    // For example, keyLevelsDeep(2) gives "\Registry\k\k" and a newline.
    std::string line = "\\Registry";
    for (std::size_t i = 0; i < levels; ++i) line += "\\k";
    return line + "\n";
}

TEST_F(RegistryFileTest, AFileAtTheRegistrysLimitsLoadsAndSavesAsItWas) {
    // Every limit is reached at once but none is passed: a key maxKeyDepth levels deep, a value
    // name of maxValueNameChars and a key name of maxKeyNameChars. The file therefore loads with
    // an empty message and saves byte for byte.
    const std::string longestName(maxKeyNameChars, 'n');
    const std::string text = "\\Registry\n" + keyLevelsDeep(maxKeyDepth) + "  \"" +
                             std::string(maxValueNameChars, 'v') + "\" binary 01\n" +
                             "\\Registry\\" + longestName + "\nend\n";
    folder.write("registry.txt", text);
    // Two rounds, so the second loads exactly what the first saved.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ProgramRun program(file());
        ASSERT_EQ(program.keeper.load(program.message), STATUS_SUCCESS) << program.message;
        EXPECT_EQ(program.message, "");
        RegistryKey key;
        // The path is opened in capitals although the file holds lowercase, so key names match
        // without regard to case.
        const std::u16string longestPath = u"\\Registry\\" + std::u16string(maxKeyNameChars, u'N');
        EXPECT_EQ(openKey(key, makeUnicodeString(longestPath.c_str())), STATUS_SUCCESS);
        ASSERT_EQ(program.keeper.save(program.message), STATUS_SUCCESS) << program.message;
        EXPECT_EQ(folder.read("registry.txt"), text);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "registry.txt.damaged"));
}

// Each key of a one-line file is saved within the same line, so the file
// keeps its size however deep the line goes.
TEST_F(RegistryFileTest, ASavedFileGrowsWithTheFileNotWithTheSquareOfItsDepth) {
    // A file of one deep key line, at depths of 1, 64 and 512 levels.
    for (const std::size_t levels : {1u, 64u, 512u}) {
        SCOPED_TRACE(levels);
        const std::string text = "\\Registry\n" + keyLevelsDeep(levels) + "end\n";
        folder.write("registry.txt", text);
        ProgramRun run(file());
        ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
        ASSERT_EQ(run.keeper.save(run.message), STATUS_SUCCESS) << run.message;
        // The one-line file comes back as one line rather than one line per ancestor.
        EXPECT_EQ(folder.read("registry.txt"), text);
        const std::string dump = dumpRegistry();
        // The dump lists \Registry and one line per level, so it has levels + 1 newlines.
        EXPECT_EQ(static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n')), levels + 1);
    }
}

TEST_F(RegistryFileTest, WhatTheRegistryCannotHoldIsLeftOutAndTheFileKeptAside) {
    const std::string text = "\\Registry\\Machine\\Before\n"
                             "  \"Kept\" binary 01\n" +
                             keyLevelsDeep(12000) + "  \"Deep\" binary 02\n" +
                             keyLevelsDeep(maxKeyDepth + 1) + "\\Registry\\Machine\\" +
                             std::string(maxKeyNameChars + 1, 'n') + "\\Under\n" +
                             "\\Registry\\Machine\\After\n"
                             "  \"" +
                             std::string(maxValueNameChars + 1, 'v') + "\" binary 03\n" +
                             "  \"Kept\" binary 04\n"
                             "end\n";
    folder.write("registry.txt", text);
    ProgramRun run(file());
    // Cleared so the debug log below holds only this load's prints.
    clearDebugLog();
    // A load with lines left out still succeeds. Its message lists each left-out line and then
    // where the file was copied.
    ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
    const std::string path = file().string();
    EXPECT_EQ(run.message,
              "registry file " + path +
                  " holds what the registry cannot (line 3: a key deeper than 512 levels below "
                  "\\Registry; the key and its values are left out; line 5: a key deeper than "
                  "512 levels below \\Registry; the key and its values are left out; line 6: a "
                  "key name longer than 255 characters; the key and its values are left out; "
                  "line 8: a value name longer than 16383 characters; the value is left out); "
                  "the rest was loaded, and the file as it was is kept as " +
                  path + ".damaged");
    const std::string print = "Registry file partly loaded: " + path;
    // One print for each left-out line and one closing print, each with the same prefix and ending
    // in a newline.
    EXPECT_EQ(debugLog(),
              (std::vector<std::string>{
                  print + " line 3: a key deeper than 512 levels below \\Registry; the key and its "
                          "values are left out\n",
                  print + " line 5: a key deeper than 512 levels below \\Registry; the key and its "
                          "values are left out\n",
                  print + " line 6: a key name longer than 255 characters; the key and its values "
                          "are left out\n",
                  print + " line 8: a value name longer than 16383 characters; the value is left "
                          "out\n",
                  print + ": the rest was loaded, and the file as it was is kept as " + path +
                      ".damaged\n"}));
    const std::string rest = "\\Registry\n"
                             "\\Registry\\Machine\\After\n"
                             "  \"Kept\" binary 04\n"
                             "\\Registry\\Machine\\Before\n"
                             "  \"Kept\" binary 01\n";
    // KeyLines::Needed prints only the key lines a load needs, as the saved file does. After comes
    // before Before here, although the file lists Before first.
    EXPECT_EQ(dumpRegistry(u"\\Registry", KeyLines::Needed), rest);
    EXPECT_EQ(folder.read("registry.txt.damaged"), text);

    // The next save keeps the rest and leaves the copy alone.
    ASSERT_EQ(run.keeper.save(run.message), STATUS_SUCCESS) << run.message;
    EXPECT_EQ(folder.read("registry.txt"), rest + "end\n");
    EXPECT_EQ(folder.read("registry.txt.damaged"), text);
}

TEST_F(RegistryFileTest, AFileWithLinesLeftOutThatCannotBeCopiedIsNeverWrittenOver) {
    // A name so long that the name its copy would be kept under is too long for the folder.
    const std::string name(250, 'r');
    // Only one line is too deep, so \Registry\Kept loads. The copy cannot be made under the
    // 250-character name, so load succeeds but warns, and save refuses.
    const std::string text = "\\Registry\\Kept\n" + keyLevelsDeep(maxKeyDepth + 1) + "end\n";
    folder.write(name, text);
    ProgramRun run(folder.path() / name);
    EXPECT_EQ(run.keeper.load(run.message), STATUS_SUCCESS);
    EXPECT_NE(run.message.find("line 2: a key deeper"), std::string::npos) << run.message;
    EXPECT_NE(run.message.find("could not be kept aside"), std::string::npos) << run.message;
    EXPECT_EQ(dumpRegistry(), "\\Registry\n\\Registry\\Kept\n");
    EXPECT_EQ(run.keeper.save(run.message), STATUS_REGISTRY_IO_FAILED);
    EXPECT_NE(run.message.find("could not be kept aside"), std::string::npos) << run.message;
    // The file with the left-out line is untouched.
    EXPECT_EQ(folder.read(name), text);
}

struct Entry {
    const char* what;
    // Puts something in place of "registry.txt"; what it returns lives until the case ends.
    std::function<std::shared_ptr<void>(const testkit::TempFolder& folder)> make;
    const char* reason; // null: the file loads
};

TEST_F(RegistryFileTest, OnlyARegularFileOfItsFolderLoadsAndNothingElseIsWrittenOver) {
    testkit::TempFolder outside;
    outside.write("registry.txt", std::string(contents) + "end\n");
    // Plants a link at registry.txt and returns an empty owner, as nothing needs to stay alive.
    const auto linkTo = [](const testkit::TempFolder& f, const std::filesystem::path& to) {
        std::filesystem::create_symlink(to, f.path() / "registry.txt");
        return std::shared_ptr<void>();
    };
    const Entry cases[] = {
        {"a link to a file of the folder",
         [&](auto& f) {
             // A link to a name in the same folder stays within it, so it loads like the file
             // itself.
             return f.write("real.txt", std::string(contents) + "end\n"), linkTo(f, "real.txt");
         },
         nullptr},
        {"a FIFO",
         [](auto& f) {
             return std::static_pointer_cast<void>(
                 std::make_shared<testkit::GuardedFifo>(f.path() / "registry.txt"));
         },
         "a FIFO, not a regular file"},
        {"a link to a device", [&](auto& f) { return linkTo(f, "/dev/zero"); }, "(to /dev/zero)"},
        {"a link leading outside",
         [&](auto& f) { return linkTo(f, outside.path() / "registry.txt"); },
         "a link leading outside"},
        {"a directory", [](auto& f) { return f.write("registry.txt/x", ""), nullptr; },
         "a directory, not a regular file"},
    };
    for (const Entry& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempFolder here;
        // keep holds what make returned until the iteration ends.
        const std::shared_ptr<void> keep = c.make(here);
        // The type is read without following links, so it can be checked later that the refused
        // save left the same kind of entry.
        const auto type = std::filesystem::symlink_status(here.path() / "registry.txt").type();
        Registry registry;
        ASSERT_EQ(loadRegistry("\\Registry\\Before\n"), STATUS_SUCCESS);
        RegistryFile keeper(here.path() / "registry.txt");
        std::string message;
        clearDebugLog();
        // This is the one accepted case: it loads with no debug print, and there is nothing more
        // to check.
        if (c.reason == nullptr) {
            EXPECT_EQ(keeper.load(message), STATUS_SUCCESS) << message;
            EXPECT_NE(dumpRegistry().find("\"IniVersion\" binary 03"), std::string::npos);
            EXPECT_TRUE(debugLog().empty());
            continue;
        }
        EXPECT_EQ(keeper.load(message), STATUS_REGISTRY_IO_FAILED);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // A refused load leaves the registry as it was and prints its message once to the debug
        // log, with the file's path in it.
        EXPECT_EQ(dumpRegistry(), "\\Registry\n\\Registry\\Before\n");
        ASSERT_EQ(debugLog().size(), 1u);
        EXPECT_EQ(debugLog()[0], "Registry file refused: " + message + "\n");
        EXPECT_NE(debugLog()[0].find((here.path() / "registry.txt").string()), std::string::npos);

        // Saves never replace it.
        EXPECT_EQ(keeper.save(message), STATUS_REGISTRY_IO_FAILED);
        EXPECT_NE(message.find("not written: it is "), std::string::npos) << message;
        EXPECT_EQ(std::filesystem::symlink_status(here.path() / "registry.txt").type(), type);
    }
    // No case wrote through to the file outside the folder.
    EXPECT_EQ(outside.read("registry.txt"), std::string(contents) + "end\n");
}

// What stands at `path`, a link not followed.
std::filesystem::file_type typeAt(const std::filesystem::path& path) {
    // symlink_status does not follow links, so a dangling link still reads as a link.
    return std::filesystem::symlink_status(path).type();
}

// How many names the folder holds.
std::ptrdiff_t namesIn(const std::filesystem::path& folder) {
    // Counts the folder's entries, hidden ones included, without going into subfolders.
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

// However many lines are left out, each debug print fits a print's length:
// the first twenty are named one a print, then how many more, then what
// became of the file.
TEST_F(RegistryFileTest, LinesLeftOutAreNamedOneAPrint) {
    // Counts 1 and 20 are all named. 21 gives 20 named prints and a summary for 1 more, and 300
    // gives 20 and a summary for 280.
    for (const std::size_t count : {1u, 20u, 21u, 300u}) {
        SCOPED_TRACE(count);
        testkit::TempFolder here;
        std::string text = "\\Registry\\Kept\n";
        for (std::size_t i = 0; i < count; ++i)
            text += "\\Registry\\" + std::string(maxKeyNameChars + 1, 'n') + "\n";
        here.write("registry.txt", text + "end\n");
        ProgramRun run(here.path() / "registry.txt");
        clearDebugLog();
        ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
        const std::vector<std::string> prints = debugLog();
        const std::size_t named = std::min<std::size_t>(count, 20);
        // For 300 lines: 20 named prints, 1 summary and 1 closing print make 22.
        ASSERT_EQ(prints.size(), named + (count > named ? 1 : 0) + 1);
        const std::string head =
            "Registry file partly loaded: " + (here.path() / "registry.txt").string();
        for (std::size_t i = 0; i < named; ++i)
            EXPECT_EQ(prints[i], head + " line " + std::to_string(i + 2) +
                                     ": a key name longer than 255 characters; the key and its "
                                     "values are left out\n");
        if (count > named) {
            EXPECT_EQ(prints[named],
                      head + " and " + std::to_string(count - named) + " more lines left out\n");
        }
        EXPECT_TRUE(
            prints.back().starts_with(head + ": the rest was loaded, and the file as it was"))
            << prints.back();
        // Unlike the prints, the message names every line. Each line adds the semicolon inside its
        // entry and the one after it (for the last line, the one before "the rest was loaded"), so
        // 300 lines give 600.
        EXPECT_EQ(std::count(run.message.begin(), run.message.end(), ';'),
                  static_cast<std::ptrdiff_t>(2 * count))
            << "the message names every line";
    }
}

// A save writes through a new file of its own, and what stands at the name
// it tries first (here a link leading out; replacing_file_test.cpp plants
// every kind) is not followed: another name serves.
TEST_F(RegistryFileTest, WhatStandsAtTheNewFilesNameIsPassedOver) {
    testkit::TempFolder outside;
    const std::filesystem::path elsewhere = outside.write("elsewhere.txt", "outside\n");
    folder.write("registry.txt", std::string(contents) + "end\n");
    const std::filesystem::path taken = folder.path() / "registry.txt.new-taken1";
    std::filesystem::create_symlink(elsewhere, taken);
    int tried = 0;
    // The suffix function hands out the new file's suffixes in order: first "taken1", whose name a
    // link already holds, then "fresh1".
    ProgramRun run(file(), [&tried] { return ++tried == 1 ? "taken1" : "fresh1"; });
    ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
    EXPECT_EQ(run.keeper.save(run.message), STATUS_SUCCESS) << run.message;
    // Exactly two names were tried, showing that the occupied name came first and was passed over.
    EXPECT_EQ(tried, 2) << "the name taken was not the one tried first, or not passed over";
    EXPECT_EQ(folder.read("registry.txt"), savedContents);
    EXPECT_TRUE(std::filesystem::is_symlink(taken));
    EXPECT_EQ(outside.read("elsewhere.txt"), "outside\n");
    // Only registry.txt and the planted link remain.
    EXPECT_EQ(namesIn(folder.path()), 2) << "a new file was left";
}

// A file that became what the loader refuses after it was loaded is not
// replaced: the save is refused with the reason and it stays.
TEST_F(RegistryFileTest, ASaveOverWhatTheLoaderRefusesIsRefused) {
    testkit::TempFolder outside;
    outside.write("registry.txt", std::string(contents) + "end\n");
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path& at)> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "a FIFO, not a regular file"},
        {"a link out of the root",
         [&](const auto& at) {
             std::filesystem::create_symlink(outside.path() / "registry.txt", at);
         },
         "a link leading outside"},
        {"a directory", [](const auto& at) { std::filesystem::create_directory(at); },
         "a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempFolder here;
        here.write("registry.txt", std::string(contents) + "end\n");
        ProgramRun run(here.path() / "registry.txt");
        ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
        const std::filesystem::path target = here.path() / "registry.txt";
        // After a successful load, the file is swapped for something the loader would refuse, so
        // the save must check what stands at the name again.
        std::filesystem::remove(target);
        c.make(target);
        const auto type = typeAt(target);
        EXPECT_EQ(run.keeper.save(run.message), STATUS_REGISTRY_IO_FAILED);
        EXPECT_NE(run.message.find("will not replace " + target.string() + ": " + c.reason),
                  std::string::npos)
            << run.message;
        EXPECT_EQ(typeAt(target), type);
        // No new file remains after the refused save.
        EXPECT_EQ(namesIn(here.path()), 1) << "the new file was left";
    }
    EXPECT_EQ(outside.read("registry.txt"), std::string(contents) + "end\n");
}

// Programs saving into one root at once (six, five saves each): none fails,
// the file ends as one of their saves whole, and no new file is left.
TEST_F(RegistryFileTest, ProgramsSavingIntoOneRootAtOnceNeverFail) {
    // Six forked processes share one file; each loads its own registry and saves five times.
    constexpr int programs = 6, saves = 5;
    // Each save's text is the program's mark, long enough that two saves written
    // into one file would mix.
    const auto registryOf = [](int program) {
        std::string bytes;
        // Each program's mark is the number 10 + p repeated 20000 times.
        for (int i = 0; i < 20000; ++i) bytes += (i == 0 ? "" : " ") + std::to_string(10 + program);
        return "\\Registry\n\\Registry\\Program\n  \"Mark\" binary " + bytes + "\n";
    };
    std::vector<std::string> dumps;
    for (int p = 0; p < programs; ++p) {
        Registry registry;
        ASSERT_EQ(loadRegistry(registryOf(p)), STATUS_SUCCESS);
        // dumps[p] is what program p's registry prints, kept for comparing with the final load.
        dumps.push_back(dumpRegistry());
    }
    std::vector<pid_t> children;
    for (int p = 0; p < programs; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, the exit code alone reports the result, and _exit ends the process without
        // running exit handlers or static destructors copied from the parent.
        if (child == 0) {
            Registry registry;
            RegistryFile keeper(file());
            std::string message;
            bool saved = kernel::succeeded(loadRegistry(registryOf(p)));
            // The loop stops at the first failed save, and its message goes to stderr.
            for (int s = 0; s < saves && saved; ++s)
                saved = kernel::succeeded(keeper.save(message));
            if (!saved) std::fprintf(stderr, "program %d: %s\n", p, message.c_str());
            ::_exit(saved ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program's save failed";
    }
    ProgramRun run(file());
    ASSERT_EQ(run.keeper.load(run.message), STATUS_SUCCESS) << run.message;
    EXPECT_EQ(run.message, "");
    // The loaded registry must equal one program's registry exactly, so no two saves were mixed in
    // the file.
    const bool one = std::find(dumps.begin(), dumps.end(), dumpRegistry()) != dumps.end();
    EXPECT_TRUE(one) << "the file is none of the saves whole";
    // Only registry.txt remains: no save left its new file behind.
    EXPECT_EQ(namesIn(folder.path()), 1) << "a new file was left";
}

// A step's status and message, one line.
std::string outcome(NTSTATUS status, const std::string& message) {
    return std::to_string(status) + " " + message + "\n";
}

// A folder its user may write and search but not read (mode 0300), as a
// user whom that binds: once a file is in its place (a save, a damaged file
// moved aside, a copy of a file with lines left out) the step succeeds and
// names the folder it could not flush as a warning, and later saves go on;
// a save refused midway (the disk full) leaves the file as it was.
TEST_F(RegistryFileTest, InAFolderThatCannotBeReadEverySaveSaysWhatItDid) {
    std::string whyNot;
    // The folder's mode binds only an unprivileged user, so without one the test is skipped.
    const std::optional<testkit::UnprivilegedUser> user = testkit::UnprivilegedUser::find(whyNot);
    if (!user) GTEST_SKIP() << whyNot;
    const std::filesystem::path locked = folder.path() / "locked";
    std::filesystem::create_directory(locked);
    ASSERT_TRUE(user->own(locked));
    // 0711 lets the user pass through the test folder to reach locked.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0711), 0);
    // With 0300, files can be created and renamed in the folder, but the folder cannot be opened
    // to flush it, which gives the EACCES warning expected below.
    ASSERT_EQ(::chmod(locked.c_str(), 0300), 0);
    const std::pair<std::string, std::string> kept[] = {
        {"damaged.txt", "\\Registry\\Cut\n"},
        {"partial.txt", "\\Registry\\Kept\n" + keyLevelsDeep(maxKeyDepth + 1) + "end\n"}};

    // Everything in the lambda runs as the user; steps collects each call's status and message,
    // one line each.
    const std::optional<std::string> report = user->run(
        [&] {
            std::string steps;
            {
                ProgramRun run(locked / "registry.txt");
                loadRegistry(contents);
                steps += outcome(run.keeper.save(run.message), run.message);
            }
            for (const auto& [name, text] : kept) {
                // The damaged file has no end line; the partial one has a line one level past
                // maxKeyDepth.
                std::ofstream(locked / name, std::ios::binary) << text;
                ProgramRun run(locked / name);
                steps += outcome(run.keeper.load(run.message), run.message);
                steps += outcome(run.keeper.save(run.message), run.message);
            }
            // The suffix "full01" fixes the new file's name, which appears in the expected
            // message.
            ProgramRun run(locked / "registry.txt", [] { return "full01"; });
            loadRegistry("\\Registry\\Other\n");
            // A file size limit of zero, held while full is in scope, makes the write of the new
            // file fail with EFBIG.
            const testkit::FileSizeLimit full(0);
            steps += outcome(run.keeper.save(run.message), run.message);
            return steps;
        },
        whyNot);
    ASSERT_TRUE(report) << whyNot;

    const std::string warning = "cannot flush the folder " + locked.string() + ": " +
                                std::strerror(EACCES) +
                                "; the file is in its place, but a crash may still undo its rename";
    const auto at = [&](const char* name) { return (locked / name).string(); };
    const auto saved = [&](const char* name) {
        return outcome(STATUS_SUCCESS, "saved " + at(name) + ", with a warning: " + warning);
    };
    EXPECT_EQ(
        *report,
        saved("registry.txt") +
            outcome(STATUS_FILE_CORRUPT_ERROR,
                    "registry file " + at("damaged.txt") +
                        " is damaged (it does not end with its end line (cut short?)); "
                        "nothing was loaded; it is kept as " +
                        at("damaged.txt.damaged") + " (warning: " + warning + ")") +
            saved("damaged.txt") +
            outcome(STATUS_SUCCESS,
                    "registry file " + at("partial.txt") +
                        " holds what the registry cannot (line 2: a key deeper than 512 "
                        "levels below \\Registry; the key and its values are left out); "
                        "the rest was loaded, and the file as it was is kept as " +
                        at("partial.txt.damaged") + " (warning: " + warning + ")") +
            saved("partial.txt") +
            outcome(STATUS_REGISTRY_IO_FAILED,
                    "cannot write " + at("registry.txt.new-full01") + ": " + std::strerror(EFBIG)));

    // What the files hold, read by the test's own user.
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    EXPECT_EQ(folder.read("locked/registry.txt"), savedContents) << "the refused save changed it";
    for (const auto& [name, text] : kept)
        EXPECT_EQ(folder.read("locked/" + name + ".damaged"), text);
    // The saves after those loads wrote what had loaded: nothing for damaged.txt, and
    // \Registry\Kept for partial.txt.
    EXPECT_EQ(folder.read("locked/damaged.txt"), "\\Registry\nend\n");
    EXPECT_EQ(folder.read("locked/partial.txt"), "\\Registry\n\\Registry\\Kept\nend\n");
    // Five names: registry.txt, damaged.txt and partial.txt, plus the two .damaged copies; no new
    // file is left.
    EXPECT_EQ(namesIn(locked), 5) << "a new file was left";
}

} // namespace
