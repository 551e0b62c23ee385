#pragma once

// The user's macros: one INI file per macro, "<name>.bin" in the macro
// folder, holding its lines and which headset slot it is assigned to.
// A name that could leave the folder ("/" or "..") is refused everywhere,
// as if its file did not exist, and so is a path that holds something other
// than a regular file (with a warning). Every write first keeps a file the
// panel cannot read as it wrote it as "<name>.bin.damaged" (data_file.h); a
// write that fails returns false, with a warning.

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace panel {

struct MacroConfig {
    int index = -1;    // the headset slot, -1 for none
    int repeat = 1;    // repeat count sent with the macro
    int usedTimes = 0; // key assignments that use the slot
    bool operator==(const MacroConfig&) const = default;
};

class MacroFiles {
public:
    explicit MacroFiles(const QString& folder) : m_folder(folder) {}

    static bool isSafeName(const QString& name);

    // "Macro 001", "Macro 002", ...: the first whose file does not exist,
    // created unassigned and empty. Empty when the file can't be written.
    QString create() const;
    bool remove(const QString& name) const;
    bool rename(const QString& oldName, const QString& newName) const;
    // Entries matching "*.bin", sorted by name ignoring case, with each
    // one's slot (-1 when it has none).
    QStringList fileNames() const;
    int slotOf(const QString& fileName) const;

    // Nothing when the file does not exist or cannot be read (with a
    // warning).
    std::optional<QStringList> lines(const QString& name) const;
    // Replaces every line; false, nothing written, when the file does not exist.
    bool saveLines(const QString& name, const QStringList& lines) const;
    // Nothing when the file does not exist or cannot be read (with a
    // warning): such a file is left as it is.
    std::optional<MacroConfig> config(const QString& name) const;
    // The use count is written only when `withUsedTimes`.
    bool setConfig(const QString& name, const MacroConfig& config, bool withUsedTimes) const;
    // What keeps the panel from reading the file as it wrote it (a line Qt's
    // INI reader drops, a key or section given twice, a number that is not
    // one, a slot the headset lacks, a count of lines the file lacks); empty
    // when nothing does or no file.
    QString fault(const QString& name) const;

private:
    QString pathOf(const QString& name) const { return m_folder + "/" + name + ".bin"; }
    bool exists(const QString& name) const;

    QString m_folder;
};

} // namespace panel
