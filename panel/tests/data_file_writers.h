#pragma once

// Every writer of the panel's data files, the file it writes as the panel
// makes it, and the damage a file of the user's may hold: the table the
// tests of rewrites, full disks and kills walk.

#include "panel/app_config.h"
#include "panel/macro_files.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "panel/tests/panel_sim_fixture.h"

#include <QFile>

#include <filesystem>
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
    {"macro lines (saveMacroIni)", "macro/M.bin", makeMacro, "index=-1", "index=abc", "[macro]\n0=",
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
    {"macro settings (setMacroIniConfig)", "macro/M.bin", makeMacro, "index=-1", "index=abc",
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

// Every file under "data" the writer made, by name; made once per writer.
inline const std::map<std::string, std::string>& madeFiles(const Writer& w) {
    static std::map<const Writer*, std::map<std::string, std::string>> made;
    auto [at, isNew] = made.try_emplace(&w);
    if (!isNew) return at->second;
    testkit::TempFolder folder;
    w.make(pathIn(folder, "data"));
    namespace fs = std::filesystem;
    const fs::path data = folder.path() / "data";
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (entry.is_regular_file())
            at->second[fs::relative(entry.path(), data).string()] =
                folder.read(fs::relative(entry.path(), folder.path()).string());
    return at->second;
}

// The writer's files as it made them, its own damaged; the test fails when
// the damage cannot be made in it.
inline std::optional<std::string> damagedFile(const testkit::TempFolder& folder, const Writer& w,
                                              const std::optional<Damage>& d) {
    for (const auto& [name, bytes] : madeFiles(w)) folder.write("data/" + name, bytes);
    const std::string clean = madeFiles(w).at(w.file);
    if (!d) return clean;
    const std::optional<std::string> damaged = d->apply(w, clean);
    EXPECT_TRUE(damaged) << "the damage finds no place in\n" << clean;
    if (damaged) folder.write(std::string("data/") + w.file, *damaged);
    return damaged;
}

} // namespace panel_test
