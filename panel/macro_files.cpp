#include "panel/macro_files.h"

#include "panel/data_file.h"
#include "panel/file_counts.h"
#include "panel/profile_store.h"
#include "panel/regular_file.h"
#include "panel/scratch_folder.h"
#include "panel/stored_number.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace panel {

namespace {

// A stored number that is not one reads as the default.
int intValue(const QSettings& ini, const QString& key, int fallback) {
    return numberOr<int>(ini.value(key), fallback);
}

bool isWhole(const QVariant& v) { return storedNumber<int>(v).has_value(); }

// What the panel could not read as it writes it, and would write back as
// something else: a number that is not one, a slot the headset lacks, a
// count of lines beyond what a macro holds or than the file holds.
QString macroFault(QSettings& ini) {
    for (const char* key : {"config/index", "config/total", "config/repeat", "config/usedTimes"}) {
        const QVariant v = ini.value(key);
        if (v.isValid() && !isWhole(v)) return QString(key) + " is not a number";
    }
    const int index = intValue(ini, "config/index", -1);
    if (index < -1 || index >= int(kMacroSlots))
        return QString("config/index=%1 is not a slot").arg(index);
    const int total = intValue(ini, "config/total", 0);
    if (total < 0 || total > kMacroLines)
        return QString("config/total=%1 is not a count of lines a macro holds").arg(total);
    for (int i = 0; i < std::min(total, kMacroLines); ++i)
        if (!ini.contains("macro/" + QString::number(i)))
            return QString("config/total=%1 counts lines the file lacks").arg(total);
    return {};
}

// What the panel reads from the file, written back as it reads it: a number
// that is not one as its default, each counted line ("0" for one the file
// lacks). Keys the file lacks stay so.
void writeAsRead(QSettings& ini) {
    const auto keep = [&](const char* key, int value) {
        if (ini.contains(key)) ini.setValue(key, value);
    };
    // A slot the headset lacks is none, and then no key uses it.
    const int index = intValue(ini, "config/index", -1);
    const bool slot = index >= -1 && index < int(kMacroSlots);
    keep("config/index", slot ? index : -1);
    keep("config/repeat", intValue(ini, "config/repeat", 1));
    keep("config/usedTimes", slot ? intValue(ini, "config/usedTimes", 0) : 0);
    const int total = std::clamp(intValue(ini, "config/total", 0), 0, kMacroLines);
    keep("config/total", total);
    for (int i = 0; i < total; ++i) {
        const QString key = "macro/" + QString::number(i);
        ini.setValue(key, ini.value(key, "0"));
    }
}

QString createdName(int n) { return QString("Macro %1").arg(n, 3, 10, QChar('0')); }

} // namespace

bool MacroFiles::isSafeName(const QString& name) {
    return !name.contains('/') && !name.contains("..");
}

bool MacroFiles::exists(const QString& name) const {
    return isSafeName(name) && mayOpenDataFile(pathOf(name)) && QFileInfo(pathOf(name)).isFile();
}

QString MacroFiles::create() const {
    int n = 1;
    while (QFileInfo::exists(pathOf(createdName(n))) ||
           QFileInfo(pathOf(createdName(n))).isSymLink())
        ++n;
    const QString name = createdName(n);
    const bool written = rewriteDataFile(pathOf(name), macroFault, [](QSettings& ini) {
        ini.setValue("config/index", -1);
        ini.setValue("config/total", 0);
        ini.setValue("config/repeat", 1);
        ini.setValue("config/usedTimes", 0);
    });
    return written ? name : QString();
}

bool MacroFiles::remove(const QString& name) const {
    return exists(name) && QFile::remove(pathOf(name));
}

bool MacroFiles::rename(const QString& oldName, const QString& newName) const {
    if (!exists(oldName) || !isSafeName(newName)) return false;
    // A file whose scratch folder's name would not fit could never be
    // written again.
    const QString fault = scratchNameFault(QFileInfo(pathOf(newName)).fileName());
    if (!fault.isEmpty()) {
        qWarning().noquote()
            << QString("%1 cannot be renamed to \"%2\" (%3)").arg(pathOf(oldName), newName, fault);
        return false;
    }
    // QFile::rename never replaces an existing file, so no macro is lost.
    return QFile::rename(pathOf(oldName), pathOf(newName));
}

QStringList MacroFiles::fileNames() const {
    return QDir(m_folder).entryList({"*.bin"},
                                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                    QDir::Name | QDir::IgnoreCase);
}

int MacroFiles::slotOf(const QString& fileName) const {
    // The listing names directories and FIFOs alike; only files are read.
    const QString path = m_folder + "/" + fileName;
    const DataFileRead read(path);
    return read.found() ? intValue(read.settings(), "config/index", -1) : -1;
}

std::optional<QStringList> MacroFiles::lines(const QString& name) const {
    if (!exists(name)) return std::nullopt;
    const DataFileRead read(pathOf(name));
    if (read.unreadable()) return std::nullopt;
    const QSettings& ini = read.settings();
    const int total =
        boundedCount(intValue(ini, "config/total", 0), kMacroLines, pathOf(name), "config/total");
    QStringList out;
    for (int i = 0; i < total; ++i)
        out.append(ini.value("macro/" + QString::number(i), "0").toString());
    return out;
}

bool MacroFiles::saveLines(const QString& name, const QStringList& lines) const {
    if (!exists(name)) return false;
    return rewriteDataFile(pathOf(name), macroFault, [&](QSettings& ini) {
        writeAsRead(ini);
        ini.remove("macro");
        ini.setValue("config/total", int(lines.size()));
        for (int i = 0; i < lines.size(); ++i)
            ini.setValue("macro/" + QString::number(i), lines[i]);
    });
}

std::optional<MacroConfig> MacroFiles::config(const QString& name) const {
    if (!exists(name)) return std::nullopt;
    const DataFileRead read(pathOf(name));
    if (read.unreadable()) return std::nullopt;
    const QSettings& ini = read.settings();
    return MacroConfig{intValue(ini, "config/index", -1), intValue(ini, "config/repeat", 1),
                       intValue(ini, "config/usedTimes", 0)};
}

bool MacroFiles::setConfig(const QString& name, const MacroConfig& c, bool withUsedTimes) const {
    if (!exists(name)) return false;
    return rewriteDataFile(pathOf(name), macroFault, [&](QSettings& ini) {
        writeAsRead(ini);
        ini.setValue("config/index", c.index);
        ini.setValue("config/repeat", c.repeat);
        if (withUsedTimes) ini.setValue("config/usedTimes", c.usedTimes);
    });
}

QString MacroFiles::fault(const QString& name) const {
    if (!exists(name)) return {};
    return DataFileRead(pathOf(name)).fault(macroFault);
}

} // namespace panel
