#include "panel/data_file.h"

#include "panel/damaged_file.h"
#include "panel/regular_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace panel {

namespace {

std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

bool writeNew(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           file.write(bytes) == bytes.size() && file.flush();
}

// What could be read with the change made, as Qt's INI writer puts it.
std::optional<QByteArray> rewritten(QSettings& asRead, const DataFileChange& change) {
    const QTemporaryDir scratch;
    if (!scratch.isValid()) return std::nullopt;
    const QString path = scratch.filePath("new.ini");
    {
        QSettings out(path, QSettings::IniFormat);
        for (const QString& key : asRead.allKeys()) out.setValue(key, asRead.value(key));
        change(out);
        out.sync();
        // A fresh object on an empty file: its status is the write's own.
        if (out.status() != QSettings::NoError) return std::nullopt;
    }
    if (!QFileInfo::exists(path)) return QByteArray(); // nothing to hold
    return readAll(path);
}

// Written whole beside the file, then put in its place.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    return readAll(path) == bytes;
}

bool notStored(const QString& path) {
    qWarning().noquote() << QString("%1 could not be written; the change is not stored").arg(path);
    return false;
}

} // namespace

bool replaceDataFile(const QString& path, const QByteArray& bytes) {
    return mayOpenDataFile(path) && (replaceFile(path, bytes) || notStored(path));
}

DataFileRead::DataFileRead(const QString& path) {
    if (!m_scratch.isValid()) {
        m_unreadable = true;
        m_settings = std::make_unique<QSettings>("/dev/null", QSettings::IniFormat);
        return;
    }
    const QString copyPath = m_scratch.filePath("copy.ini");
    if (mayOpenDataFile(path) && QFileInfo(path).isFile()) {
        const std::optional<QByteArray> bytes = readAll(path);
        m_found = bytes && writeNew(copyPath, *bytes);
        m_unreadable = !m_found;
        if (bytes) m_bytes = *bytes;
    }
    m_settings = std::make_unique<QSettings>(copyPath, QSettings::IniFormat);
    m_settings->allKeys(); // every section parsed
    m_clean = m_settings->status() == QSettings::NoError;
}

QString DataFileRead::fault(const DataFileJudge& judge) const {
    if (!m_found) return {};
    return m_clean ? judge(*m_settings) : "lines Qt's INI reader cannot take";
}

bool iniReadsCleanly(const QString& path) {
    const DataFileRead read(path);
    return !read.found() || read.readsCleanly();
}

bool rewriteDataFile(const QString& path, const DataFileJudge& judge,
                     const DataFileChange& change) {
    if (!mayOpenDataFile(path)) return false;
    const DataFileRead read(path);
    if (read.unreadable()) {
        qWarning().noquote() << QString("%1 could not be read; it is left as it is").arg(path);
        return notStored(path);
    }
    const QString fault = read.fault(judge);
    if (!fault.isEmpty() && !keepDamagedCopy(path, read.bytes(), fault)) return notStored(path);
    const std::optional<QByteArray> bytes = rewritten(read.settings(), change);
    return (bytes && replaceFile(path, *bytes)) || notStored(path);
}

} // namespace panel
