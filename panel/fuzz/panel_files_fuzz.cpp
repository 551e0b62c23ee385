#include "panel/fuzz/panel_files_fuzz.h"

#include "panel/app_config.h"
#include "panel/data_file.h"
#include "panel/file_counts.h"
#include "panel/fuzz/fuzz_scratch.h"
#include "panel/ini_names.h"
#include "panel/macro_encoding.h"
#include "panel/macro_files.h"
#include "panel/pointer_settings.h"
#include "panel/profile_store.h"
#include "platform/fuzz/fuzz_require.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

using namespace panel;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    fuzzRequire(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
                "cannot write an input file");
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QString> asSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

// The keys the input's lines name, as the panel finds them to tell a key
// given twice: the keys Qt's INI reader takes from the input, when it takes
// every line.
void requireNamesAreQtsKeys(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const QString path = folder.file("names.ini");
    writeFile(path, input);
    const DataFileRead read(path);
    if (!read.readsCleanly()) return;
    fuzzRequire(asSet(iniNames(input).keys) == asSet(read.settings().allKeys()),
                "the keys found in the lines are not the keys Qt reads");
}

// A write that kept nothing aside dropped no line of a key the input held
// (a key given twice is two lines), whatever keys it added.
void requireNoKeyLineDroppedUnlessKept(const QString& path, const QByteArray& input) {
    if (QFile::exists(path + ".damaged")) return;
    const QStringList before = iniNames(input).keys;
    const QStringList after = iniNames(readFile(path)).keys;
    fuzzRequire(after.size() >= before.size(), "a key's line was dropped with no copy kept");
    const QSet<QString> written = asSet(after);
    for (const QString& key : before)
        fuzzRequire(written.contains(key), "a key was dropped with no copy kept");
}

// A file kept aside holds the input; what was written in its place reads
// cleanly, and is taken as the panel's own by the next write (`again`, when
// given): no second copy is made.
void requireKeptAsideWhole(const QString& path, const QByteArray& input,
                           const std::function<bool()>& again) {
    if (QFile::exists(path + ".damaged"))
        fuzzRequire(readFile(path + ".damaged") == input, "a damaged file was not kept as it was");
    fuzzRequire(iniReadsCleanly(path), "the panel wrote a file it cannot read");
    if (!again) return;
    fuzzRequire(again(), "a write into a file the panel wrote failed");
    fuzzRequire(!QFile::exists(path + ".damaged-2"), "the panel's own file was taken as damaged");
}

void preferences(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const QString path = folder.file("config.ini");
    writeFile(path, input);
    const AppConfig config(folder.path());
    const QVariantList entries = config.load();
    // Entries past the pages' own are carried through as far as the file
    // has numbered keys, and every key stands on a line with its "=".
    fuzzRequire(entries.size() <= std::max(kConfigEntries, int(input.count('='))),
                "more preferences than the file holds");
    // The settings page writes back what it loaded.
    fuzzRequire(config.save(entries), "the preferences were not written");
    // Written as given: a value the settings page keeps in range may not be,
    // and the next save would keep that file too.
    requireKeptAsideWhole(path, input, nullptr);
    // Read from the disk through a copy: this process's parse of the file is
    // the one it wrote.
    const QString copyFolder = folder.file("copy");
    QDir().mkpath(copyFolder);
    fuzzRequire(QFile::copy(path, copyFolder + "/config.ini"), "cannot copy the preferences");
    fuzzRequire(AppConfig(copyFolder).load() == entries,
                "the preferences did not come back as written");
}

void language(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const AppConfig config(folder.path());
    writeFile(config.languageFile(31000), input);
    const LanguageStrings strings(config, 31000);
    fuzzRequire(strings.uiStrings().size() <= kUiStrings + 1, "more strings than the file holds");
}

void macro(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const MacroFiles files(folder.file("macro"));
    writeFile(folder.file("macro/M.bin"), input);
    const auto lines = files.lines("M");
    fuzzRequire(lines.has_value(), "an existing macro file did not read");
    fuzzRequire(lines->size() <= kMacroLines, "more macro lines than a macro holds");
    fuzzRequire(files.config("M").has_value(), "an existing macro file has no settings");
    MacroKeyCodes codes{{"A", 4}, {"B", 5}};
    const MacroBlock block = macroBlockFor(*lines, codes, 1);
    // The events end with the end marker 00 00 before the zeros behind them.
    std::size_t end = block.size();
    while (end > 2 && block[end - 1] == 0) --end;
    fuzzRequire(end + 2 <= block.size(), "a slot lost its end marker");
    fuzzRequire(files.saveLines("M", *lines), "an existing macro file was not written");
    fuzzRequire(files.lines("M") == lines, "the macro's lines did not come back as written");
    requireKeptAsideWhole(folder.file("macro/M.bin"), input,
                          [&] { return files.saveLines("M", *lines); });
}

// The macro's settings written as the device start's repair writes them: the
// lines it held come back as they read before.
void macroSettings(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const MacroFiles files(folder.file("macro"));
    writeFile(folder.file("macro/M.bin"), input);
    const auto lines = files.lines("M");
    const auto config = files.config("M");
    fuzzRequire(lines && config, "an existing macro file did not read");
    const MacroConfig none{-1, config->repeat, 0};
    fuzzRequire(files.setConfig("M", none, true), "an existing macro file was not written");
    fuzzRequire(files.config("M") == none, "the macro's settings did not come back as written");
    fuzzRequire(files.lines("M") == lines, "the macro's lines changed with its settings");
    requireKeptAsideWhole(folder.file("macro/M.bin"), input,
                          [&] { return files.setConfig("M", none, true); });
}

// A speed written keeps every other setting that could be read.
void pointer(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const QString path = folder.file("pointer.ini");
    writeFile(path, input);
    IniPointerSettings settings(path);
    unsigned lines = 0;
    const bool hadLines = settings.wheelLines(lines);
    MouseTriple mouse;
    const bool hadMouse = settings.mouse(mouse);
    const unsigned doubleClickBefore = settings.doubleClickMs();
    fuzzRequire(settings.setSpeed(5), "the pointer settings were not written");
    int speed = 0;
    fuzzRequire(settings.speed(speed) && speed == 5, "the speed did not come back as written");
    fuzzRequire(settings.doubleClickMs() == doubleClickBefore, "the double-click time was lost");
    requireNoKeyLineDroppedUnlessKept(path, input);
    unsigned linesAfter = 0;
    MouseTriple mouseAfter;
    fuzzRequire(!hadLines || (settings.wheelLines(linesAfter) && linesAfter == lines),
                "the wheel lines were lost");
    fuzzRequire(!hadMouse ||
                    (settings.mouse(mouseAfter) && mouseAfter.threshold1 == mouse.threshold1 &&
                     mouseAfter.threshold2 == mouse.threshold2 &&
                     mouseAfter.acceleration == mouse.acceleration),
                "the mouse settings were lost");
    requireKeptAsideWhole(path, input, [&] { return settings.setSpeed(6); });
}

void profile(const panel_fuzz::InputFolder& folder, const QByteArray& input) {
    const QString path = folder.file("profile.ini");
    writeFile(path, input);
    ProfileStore store(path);
    store.load();
    fuzzRequire(store.profileId() < kProfiles, "a current profile the panel lacks");
    requireKeptAsideWhole(path, input, [&] { return store.saveProfileBlocks(0); });
    requireNoKeyLineDroppedUnlessKept(path, input);
    // A fresh file written in place of a damaged one gives a fresh reader
    // all the store read: nothing that could be read is lost.
    // The copy is read from the disk: this process's parse of the file is the
    // one it wrote.
    if (!QFile::exists(path + ".damaged")) return;
    fuzzRequire(QFile::copy(path, folder.file("fresh.ini")), "cannot copy the fresh file");
    ProfileStore again(folder.file("fresh.ini"));
    again.load();
    fuzzRequire(!QFile::exists(folder.file("fresh.ini.damaged")),
                "the panel's own file was taken as damaged");
    for (unsigned p = 0; p < kProfiles; ++p) {
        OptionBlock a{}, b{};
        MatrixBlock c{}, d{};
        store.option(p, a);
        again.option(p, b);
        store.matrix(p, c);
        again.matrix(p, d);
        fuzzRequire(a == b && c == d, "a profile's blocks did not come back as written");
    }
    for (unsigned m = 0; m < kMacroSlots; ++m) {
        MacroBlock a{}, b{};
        store.macro(m, a);
        again.macro(m, b);
        fuzzRequire(a == b, "a macro slot did not come back as written");
    }
    fuzzRequire(again.profileId() == store.profileId() && again.timeFlag() == store.timeFlag(),
                "the profile or time stamp did not come back as written");
}

} // namespace

int fuzzPanelFiles(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const panel_fuzz::InputFolder folder;
    requireNamesAreQtsKeys(folder, input);
    switch (data[0] % 6) {
    case 0:
        preferences(folder, input);
        break;
    case 1:
        language(folder, input);
        break;
    case 2:
        macro(folder, input);
        break;
    case 3:
        profile(folder, input);
        break;
    case 4:
        pointer(folder, input);
        break;
    default:
        macroSettings(folder, input);
        break;
    }
    return 0;
}
