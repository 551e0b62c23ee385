#pragma once

// The panel's own preferences ("config.ini" in the data folder, with a
// factory copy "configD.ini") and the interface texts of each language
// ("i18n/lang_NNNNNN.ini", UTF-8). Every call opens its file and closes it;
// a path that holds something other than a regular file reads as missing and
// is neither written nor removed.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace panel {

class DataFileRead;

class AppConfig {
public:
    explicit AppConfig(const QString& dataDir) : m_dir(dataDir) {}

    // "common/total", the language name of entry 1 when it is a known
    // language code, and every entry under "common/" + i. A file the panel
    // would not write back as it reads (damaged lines, a count that is not
    // one or does not match the numbered entries, an entry the page keeps
    // outside its range) is kept as "config.ini.damaged" first. False, with
    // a warning, when the file does not hold them.
    bool save(const QVariantList& entries) const;
    // Entries 0 .. total - 1; a missing entry reads as 0. Read from the
    // factory copy instead when the preferences are damaged or cannot be
    // read (with a warning) and it is neither; a missing file gives none,
    // for the pages' built-in defaults.
    QVariantList load() const;
    // The stored language name when it is one the panel knows, else empty;
    // read as `load` reads, "ChineseSimplified" when none is stored.
    QString languageName() const;
    // The factory copy replaces the preferences (a damaged file is kept
    // first); none is left without one.
    void reset() const;

    QString languageFile(int langCode) const;

private:
    QString configPath() const { return m_dir + "/config.ini"; }
    QString factoryPath() const { return m_dir + "/configD.ini"; }
    std::unique_ptr<DataFileRead> preferences() const;
    QString m_dir;
};

// The texts of one language file. A missing file reads as empty texts, and
// so does one that cannot be read, with a warning.
class LanguageStrings {
public:
    LanguageStrings(const AppConfig& config, int langCode);
    ~LanguageStrings();
    QString windowTitle() const;
    // The font family, then strings 1 .. "font/total".
    QStringList uiStrings() const;
    // label/index .. label/(total - 1).
    QStringList group(const QString& label, int index, int total) const;

private:
    QString text(const QString& key) const;

    QString m_path;
    std::unique_ptr<DataFileRead> m_file;
};

} // namespace panel
