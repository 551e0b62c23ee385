#pragma once

// The panel's data files as the tests walk them: every writer, the files it
// writes as the panel makes them and the damage a file of the user's may
// hold (the tables of the rewrite, full disk and kill tests), what a write
// stopped or refused may leave, and every reader with what it shows of its
// file (the tables of the temporary folder and number tests).

#include "panel/app_config.h"
#include "panel/macro_files.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "panel/tests/panel_sim_fixture.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace panel_test {

using namespace panel;

inline std::string bytesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

inline const QStringList kMadeLines{"A    [Down]", "A      [Up]"};

// Profile p's option block as a fresh reader of the folder's profiles finds it.
inline std::optional<OptionBlock> savedOption(const QString& dir, unsigned p) {
    ProfileStore store(dir + "/profile.ini");
    store.load();
    OptionBlock b{};
    if (!store.option(p, b)) return std::nullopt;
    return b;
}

inline void makeProfile(const QString& path) {
    ProfileStore store(path);
    for (unsigned p = 0; p < kProfiles; ++p) {
        OptionBlock option{};
        option.fill(std::uint8_t(p + 1));
        store.setOption(p, option);
        store.setMatrix(p, MatrixBlock{});
        store.saveProfileBlocks(p);
    }
    store.editMacro(3, [](MacroBlock& b) { b[0] = 9; });
    store.storeTimeFlag(12);
    store.setProfileId(2);
    store.saveProfileId();
}

inline void makeMacro(const QString& dir) {
    const MacroFiles files(dir + "/macro");
    ASSERT_TRUE(files.rename(files.create(), "M"));
    ASSERT_TRUE(files.saveLines("M", kMadeLines));
    ASSERT_TRUE(files.setConfig("M", MacroConfig{4, 2, 1}, true));
}

// The writer's one write, on an object that lives as long as the closure.
using Write = std::function<bool()>;

struct Writer {
    const char* name;
    const char* file; // in the data folder
    // Writes the file, and any other the writer reads, as the panel does.
    std::function<void(const QString& dir)> make;
    // A number in the file, and what stands for it in a damaged one.
    const char* number;
    const char* notANumber;
    // Where a cut-off file ends: just after this text.
    const char* cutAfter;
    // The writer on the folder, having read its file first when `load`.
    std::function<Write(const QString& dir, bool load)> open;
    // A fresh reader finds what the write saved.
    std::function<bool(const QString& dir)> holdsSaved;
};

inline const Writer kWriters[] = {
    {"profiles", "profile.ini", [](const QString& dir) { makeProfile(dir + "/profile.ini"); },
     "curProfile=2", "curProfile=two", "0=1, 1, 1",
     [](const QString& dir, bool load) -> Write {
         auto store = std::make_shared<ProfileStore>(dir + "/profile.ini");
         if (load) store->load();
         return [store] {
             OptionBlock b{};
             store->option(1, b);
             b[5] = 77;
             store->setOption(1, b);
             return store->saveProfileBlocks(1);
         };
     },
     [](const QString& dir) {
         const auto b = savedOption(dir, 1);
         return b && (*b)[5] == 77;
     }},
    {"profile backup", "profile.ini",
     [](const QString& dir) {
         makeProfile(dir + "/profile.ini");
         ProfileStore backup(dir + "/profile_backup.ini");
         OptionBlock option{};
         option.fill(7);
         backup.setOption(0, option);
         backup.saveProfileBlocks(0);
     },
     "curProfile=2", "curProfile=two", "0=1, 1, 1",
     [](const QString& dir, bool load) -> Write {
         auto store = std::make_shared<ProfileStore>(dir + "/profile.ini");
         if (load) store->load();
         return [store, dir] { return store->restoreDefaultProfile(dir + "/profile_backup.ini"); };
     },
     [](const QString& dir) {
         const auto b = savedOption(dir, 0);
         return b && (*b)[0] == 7 && (*b)[255] == 7;
     }},
    {"config.ini", "config.ini",
     [](const QString& dir) {
         AppConfig(dir).save({0, 31000, 1});
     },
     "total=3", "total=three", "1=310",
     [](const QString& dir, bool load) -> Write {
         const AppConfig config(dir);
         if (load) {
             config.load();
             config.languageName();
         }
         return [config] { return config.save({4, 25208, 1}); };
     },
     [](const QString& dir) {
         const AppConfig config(dir);
         return config.load() == QVariantList{4, 25208, 1} &&
                config.languageName() == "ChineseTraditional";
     }},
    {"pointer.ini", "pointer.ini",
     [](const QString& dir) {
         IniPointerSettings pointer(dir + "/pointer.ini");
         pointer.setSpeed(3);
         pointer.setWheelLines(7);
         pointer.setDoubleClickMs(620);
         pointer.setMouse({6, 10, 1});
     },
     "speed=3", "speed=fast", "mouse=6, 10",
     [](const QString& dir, bool load) -> Write {
         auto pointer = std::make_shared<IniPointerSettings>(dir + "/pointer.ini");
         int speed = 0;
         if (load) pointer->speed(speed);
         return [pointer] { return pointer->setSpeed(5); };
     },
     [](const QString& dir) {
         int speed = 0;
         return IniPointerSettings(dir + "/pointer.ini").speed(speed) && speed == 5;
     }},
    {"macro lines (saveMacroIni)", "macro/M.bin", makeMacro, "index=4", "index=abc", "[macro]\n0=",
     [](const QString& dir, bool load) -> Write {
         const MacroFiles files(dir + "/macro");
         if (load) {
             files.lines("M");
             files.config("M");
         }
         return [files] { return files.saveLines("M", {"B    [Down]"}); };
     },
     [](const QString& dir) {
         return MacroFiles(dir + "/macro").lines("M") == QStringList{"B    [Down]"};
     }},
    {"macro settings (setMacroIniConfig)", "macro/M.bin", makeMacro, "index=4", "index=abc",
     "[macro]\n0=",
     [](const QString& dir, bool load) -> Write {
         const MacroFiles files(dir + "/macro");
         if (load) files.config("M");
         return [files] { return files.setConfig("M", MacroConfig{3, 2, 1}, true); };
     },
     [](const QString& dir) {
         return MacroFiles(dir + "/macro").config("M") == MacroConfig{3, 2, 1};
     }},
};

struct Damage {
    const char* name;
    // The file as the panel wrote it, damaged; nothing for the clean file.
    std::function<std::optional<std::string>(const Writer&, const std::string& clean)> apply;
};

inline std::string afterFirstLine(const std::string& clean, const std::string& inserted) {
    const std::size_t end = clean.find('\n') + 1;
    return clean.substr(0, end) + inserted + clean.substr(end);
}

inline const Damage kDamages[] = {
    {"a line the reader drops",
     [](const Writer&, const std::string& clean) {
         return afterFirstLine(clean, "this line has no equals sign\n");
     }},
    {"binary garbage",
     [](const Writer&, const std::string& clean) {
         return afterFirstLine(clean, std::string("\xff\xfe\x00\x01\x80\x7f\n", 7));
     }},
    {"a number that is not one",
     [](const Writer& w, const std::string& clean) -> std::optional<std::string> {
         const std::size_t at = clean.find(w.number);
         if (at == std::string::npos) return std::nullopt;
         return clean.substr(0, at) + w.notANumber +
                clean.substr(at + std::string(w.number).size());
     }},
    {"a cut-off file",
     [](const Writer& w, const std::string& clean) -> std::optional<std::string> {
         const std::size_t at = clean.find(w.cutAfter);
         if (at == std::string::npos) return std::nullopt;
         return clean.substr(0, at + std::string(w.cutAfter).size());
     }},
};

// A data folder's entries by their names there: a file's bytes, "(folder)".
using Files = std::map<std::string, std::string>;

inline Files filesIn(const std::filesystem::path& data) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
        files[std::filesystem::relative(entry.path(), data).string()] =
            entry.is_regular_file() ? bytesOf(QString::fromStdString(entry.path().string()))
                                    : std::string("(folder)");
    return files;
}

// The folder made to hold `files` and nothing else.
inline void restore(const std::filesystem::path& data, const Files& files) {
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    for (const auto& [name, bytes] : files) {
        const bool folder = bytes == "(folder)";
        std::filesystem::create_directories(folder ? data / name : (data / name).parent_path());
        if (!folder) std::ofstream(data / name, std::ios::binary) << bytes;
    }
}

// Every file the writer made in its data folder; made once per writer.
inline const Files& madeFiles(const Writer& w) {
    static std::map<const Writer*, Files> made;
    auto [at, isNew] = made.try_emplace(&w);
    if (isNew) {
        const testkit::TempFolder folder;
        w.make(pathIn(folder, "data"));
        at->second = filesIn(folder.path() / "data");
    }
    return at->second;
}

// The writer's files as it made them, and nothing else, in `data`, its own
// with damage `d` when given: the bytes of its file. The test fails when
// the damage finds no place in it.
inline std::optional<std::string> placeFiles(const std::filesystem::path& data, const Writer& w,
                                             const Damage* d) {
    restore(data, madeFiles(w));
    const std::string clean = madeFiles(w).at(w.file);
    if (!d) return clean;
    const std::optional<std::string> damaged = d->apply(w, clean);
    EXPECT_TRUE(damaged) << "the damage finds no place in\n" << clean;
    if (damaged) std::ofstream(data / w.file, std::ios::binary | std::ios::trunc) << *damaged;
    return damaged;
}

inline bool inScratchFolder(const std::string& name) {
    return name.find(".new-") != std::string::npos;
}

// What is wrong with a data folder after a write that was refused or (with
// `made`, what the write makes) stopped, one line a fault: each file that
// was there `before` must be as it was or as the write made it; a copy kept
// aside must be the whole file; a scratch folder may stay only after a stop;
// nothing else may appear.
inline std::string faultsAfter(const Files& before, const Files& now, const Files* made) {
    std::string faults;
    for (const auto& [name, bytes] : before) {
        const auto at = now.find(name);
        if (at == now.end())
            faults += name + " is gone\n";
        else if (at->second != bytes &&
                 (!made || !made->count(name) || at->second != made->at(name)))
            faults += name + " is neither the old file nor the new one\n";
    }
    for (const auto& [name, bytes] : now) {
        const std::string::size_type aside = name.rfind(".damaged");
        if (before.count(name) || (made && inScratchFolder(name))) continue;
        if (aside == std::string::npos || inScratchFolder(name))
            faults += name + " was left beside the files\n";
        else if (!before.count(name.substr(0, aside)) || before.at(name.substr(0, aside)) != bytes)
            faults += name + " is not a whole copy of what was kept\n";
    }
    return faults;
}

inline QString shown(bool has, qint64 value) { return has ? QString::number(value) : "none"; }

// Every reader of the panel's data files, and what it shows of its file in
// `dir` ("none" for what it fails to read).
struct Reader {
    const char* file; // in the data folder
    std::function<QString(const QString& dir)> read;
};

inline const Reader kReaders[] = {
    {"profile.ini",
     [](const QString& dir) {
         ProfileStore store(dir + "/profile.ini");
         store.load();
         OptionBlock option{};
         store.option(1, option);
         return QString("option %1 time %2 profile %3")
             .arg(option[0])
             .arg(store.timeFlag())
             .arg(store.profileId());
     }},
    {"config.ini",
     [](const QString& dir) {
         const AppConfig config(dir);
         QStringList entries;
         for (const QVariant& v : config.load()) entries << v.toString();
         return entries.join(",") + " " + config.languageName();
     }},
    {"i18n/lang_031000.ini",
     [](const QString& dir) {
         const LanguageStrings strings(AppConfig(dir), 31000);
         return strings.windowTitle() + " " + strings.uiStrings().join(",");
     }},
    {"pointer.ini",
     [](const QString& dir) {
         const IniPointerSettings pointer(dir + "/pointer.ini");
         int speed = 0;
         unsigned lines = 0;
         MouseTriple mouse;
         const bool hasSpeed = pointer.speed(speed), hasLines = pointer.wheelLines(lines),
                    hasMouse = pointer.mouse(mouse);
         return QString("speed %1 lines %2 mouse %3 double click %4")
             .arg(shown(hasSpeed, speed), shown(hasLines, lines), shown(hasMouse, mouse.threshold2))
             .arg(pointer.doubleClickMs());
     }},
    {"macro/M.bin",
     [](const QString& dir) {
         const MacroFiles macros(dir + "/macro");
         const auto config = macros.config("M");
         const auto lines = macros.lines("M");
         return QString("slot %1 %2 lines %3")
             .arg(shown(config.has_value(), config ? config->index : 0))
             .arg(macros.slotOf("M.bin"))
             .arg(lines ? lines->join("|") : "none");
     }},
};

// What the reader of `file` shows of it.
inline QString whatIsRead(const std::string& file, const QString& dir) {
    for (const Reader& r : kReaders)
        if (file == r.file) return r.read(dir);
    ADD_FAILURE() << "no reader of " << file;
    return {};
}

} // namespace panel_test
