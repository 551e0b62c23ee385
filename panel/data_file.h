#pragma once

// How the panel reads and rewrites its data files (profiles, preferences,
// pointer settings, macros, languages).
//
// Qt's INI reader shares one parse of each path within the process, trusts
// it while the file's size and time stamp stay the same, and keeps the
// format error of the first parse and any change it failed to write for as
// long as the parse lives. So each reading here parses the file's bytes
// privately, through the descriptor it read them from: nothing is copied,
// and no temporary folder is needed. Each rewrite builds the new file in a
// settings object of its own in a scratch folder beside the file
// (scratch_folder.h), checks that what reached the disk reads back as what
// was written, flushes it and only then renames it over the file, then
// reads the file back: a write is done only when the file holds it, a write
// that fails leaves the file byte for byte as it was, and nothing refused
// is left behind to be written later.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>

namespace panel {

// The most a data file may hold: far above anything the panel writes. A
// larger file is never read into memory; it is named as too large, with its
// size, and taken as a file that cannot be read.
constexpr qint64 kLargestDataFile = 16 * 1024 * 1024;

// What keeps a writer from reading a file as it wrote it (a value it could
// not take as it stands and would write back as something else); empty when
// nothing does. Only asked of files Qt's INI reader takes whole.
using DataFileJudge = std::function<QString(QSettings& asRead)>;

// One reading of a data file. A file that is there but cannot be read is
// named in a warning with the system's reason.
class DataFileRead {
public:
    // `codec` names the text codec of the file's values (none: Qt's INI
    // default).
    explicit DataFileRead(const QString& path, const char* codec = nullptr);
    ~DataFileRead();
    DataFileRead(const DataFileRead&) = delete;
    DataFileRead& operator=(const DataFileRead&) = delete;

    // A regular file was there and read.
    bool found() const { return m_found; }
    // Something was there that could not be read; reason() says why.
    bool unreadable() const { return m_unreadable; }
    const QString& reason() const { return m_reason; }
    // Qt's INI reader took every line; true for a file not found.
    bool readsCleanly() const { return m_clean; }
    const QByteArray& bytes() const { return m_bytes; }
    // What could be read; empty for a file not found or not read.
    QSettings& settings() const { return *m_settings; }
    // What keeps the file from reading as written: lines Qt's INI reader
    // drops, a key or section given twice (ini_names.h), else what `judge`
    // finds. Empty when nothing, or when no file was read.
    QString fault(const DataFileJudge& judge) const;

private:
    bool readFile(const QString& path);
    bool cannotRead(const QString& path, const QString& reason);

    QByteArray m_bytes;
    QString m_reason;
    bool m_found = false;
    bool m_unreadable = false;
    bool m_clean = true;
    int m_fd = -1; // the file read, held while its parse lives
    std::unique_ptr<QSettings> m_settings;
};

// Whether Qt's INI reader takes every line of the file; a missing file, or
// one that cannot be opened, is not judged.
bool iniReadsCleanly(const QString& path);

// The writer's change, made to what the file held.
using DataFileChange = std::function<void(QSettings& file)>;

// Writes `bytes` whole beside the file and puts them in its place. True
// only when the file holds them; false, with a warning naming the file and
// the reason, when not, and the file is left as it was.
bool replaceDataFile(const QString& path, const QByteArray& bytes);

// Reads the file as it stands; when it does not read cleanly or `judge`
// finds a fault, keeps its bytes beside it (damaged_file.h) before anything
// is written. Then writes what could be read with `change` made to it. True
// only when the file holds the result. False, with a warning naming the
// file and the reason, when the path holds something other than a regular
// file, the file could not be read or kept, or the new one could not be
// written whole: the file is then left byte for byte as it was.
bool rewriteDataFile(const QString& path, const DataFileJudge& judge, const DataFileChange& change);

} // namespace panel
