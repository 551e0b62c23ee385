#pragma once

// How the panel reads and rewrites its data files (profiles, preferences,
// pointer settings, macros).
//
// Qt's INI reader shares one parse of each path within the process, trusts
// it while the file's size and time stamp stay the same, and keeps the
// format error of the first parse and any change it failed to write for as
// long as the parse lives. So each reading here parses a private copy of the
// file's bytes as they stand, and each rewrite builds the new file in a
// settings object of its own, writes it whole beside the file and puts it in
// the file's place: a write is done only when the file holds it, and nothing
// refused is left behind to be written later.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace panel {

// What keeps a writer from reading a file as it wrote it (a value it could
// not take as it stands and would write back as something else); empty when
// nothing does. Only asked of files Qt's INI reader takes whole.
using DataFileJudge = std::function<QString(QSettings& asRead)>;

// One reading of a data file.
class DataFileRead {
public:
    explicit DataFileRead(const QString& path);
    DataFileRead(const DataFileRead&) = delete;
    DataFileRead& operator=(const DataFileRead&) = delete;

    // A regular file was there and read.
    bool found() const { return m_found; }
    // Something was there that could not be read.
    bool unreadable() const { return m_unreadable; }
    // Qt's INI reader took every line; true for a file not found.
    bool readsCleanly() const { return m_clean; }
    const QByteArray& bytes() const { return m_bytes; }
    // What could be read; empty for a file not found.
    QSettings& settings() const { return *m_settings; }
    // What keeps the file from reading as written: lines Qt's INI reader
    // drops, else what `judge` finds. Empty when nothing, or when no file
    // was read.
    QString fault(const DataFileJudge& judge) const;

private:
    QTemporaryDir m_scratch;
    QByteArray m_bytes;
    bool m_found = false;
    bool m_unreadable = false;
    bool m_clean = true;
    std::unique_ptr<QSettings> m_settings;
};

// Whether Qt's INI reader takes every line of the file; a missing file, or
// one that cannot be opened, is not judged.
bool iniReadsCleanly(const QString& path);

// The writer's change, made to what the file held.
using DataFileChange = std::function<void(QSettings& file)>;

// Writes `bytes` whole beside the file and puts them in its place. True
// only when the file holds them; false, with a warning naming the file, when
// not, and the file is left as it was.
bool replaceDataFile(const QString& path, const QByteArray& bytes);

// Reads the file as it stands; when it does not read cleanly or `judge`
// finds a fault, keeps its bytes beside it (damaged_file.h) before anything
// is written. Then writes what could be read with `change` made to it. True
// only when the file holds the result. False, with a warning naming the
// file, when the path holds something other than a regular file, the file
// could not be read or kept, or the new one could not be written: the file
// is then left as it was.
bool rewriteDataFile(const QString& path, const DataFileJudge& judge, const DataFileChange& change);

} // namespace panel
