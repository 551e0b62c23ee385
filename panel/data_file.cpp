#include "panel/data_file.h"

#include "panel/damaged_file.h"
#include "panel/ini_names.h"
#include "panel/regular_file.h"
#include "panel/scratch_folder.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panel {

namespace {

// The name under which the system opens a descriptor's file again. Qt's INI
// reader parses the file through it, so it parses exactly the file this
// reading holds, and under a name no other file has while it is held.
QString descriptorName(int fd) { return QString("/proc/self/fd/%1").arg(fd); }

int devNull() {
    static const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd;
}

// Qt keeps the parse of a descriptor's name after the reading goes, and
// would trust it for the next file held under that number if its size and
// time stamp matched. An empty file under the name leaves an empty parse,
// which Qt always reads again. When that cannot be done the descriptor is
// kept open, so its number never names another file.
void closeForgettingParse(int fd) {
    if (devNull() < 0 || ::dup2(devNull(), fd) != fd) return;
    { const QSettings empty(descriptorName(fd), QSettings::IniFormat); }
    ::close(fd);
}

// Bytes of a file whose size is within kLargestDataFile, read whole: one
// that holds more, or grows past it while read, is never read into memory.
enum class ReadStatus { Read, Failed, TooLarge };

ReadStatus readAll(int fd, QByteArray& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadStatus::Failed;
        if (n == 0) return ReadStatus::Read;
        if (bytes.size() + n > kLargestDataFile) return ReadStatus::TooLarge;
        bytes.append(buffer, int(n));
    }
}

QString tooLarge(qint64 size) {
    return QString("it is too large: %1 bytes, more than the %2 a data file may hold")
        .arg(size)
        .arg(kLargestDataFile);
}

// The file's bytes as they stand; nothing when it cannot be read. Opened
// without waiting, so a FIFO put at its name stops nothing.
std::optional<QByteArray> bytesOf(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    QByteArray bytes;
    const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      readAll(fd, bytes) == ReadStatus::Read;
    ::close(fd);
    if (!read) return std::nullopt;
    return bytes;
}

// Text as Qt's INI reader gives it back: never a null string.
QString asRead(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// What Qt's INI writer writes for a value and its reader gives back, in a
// form that compares. A number set reads back as its text, a list as a list
// of texts (one of a single text as that text, an empty one as no value);
// any other value comes back as the same type.
QByteArray storedForm(const QVariant& v) {
    QByteArray form;
    QDataStream stream(&form, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    const int type = v.userType();
    const bool list = type == QMetaType::QStringList || type == QMetaType::QVariantList;
    const auto entries = v.toList().size();
    if (!v.isValid() || (list && entries == 0)) {
        stream << QStringLiteral("list") << QStringList();
    } else if (type == QMetaType::QStringList && entries == 1) {
        stream << QStringLiteral("text") << asRead(v.toStringList().first());
    } else if (list && entries > 1) {
        QStringList texts = v.toStringList();
        for (QString& text : texts) text = asRead(text);
        stream << QStringLiteral("list") << texts;
    } else if (!list && v.canConvert<QString>()) {
        stream << QStringLiteral("text") << asRead(v.toString());
    } else {
        stream << v;
    }
    return form;
}

using Settings = QMap<QString, QByteArray>;

Settings storedForms(QSettings& settings) {
    Settings forms;
    for (const QString& key : settings.allKeys())
        forms.insert(key, storedForm(settings.value(key)));
    return forms;
}

// What could be read with the change made, written by Qt's INI writer into
// the scratch folder and read back: the bytes, when they hold every key and
// value written. A disk that fills while Qt writes can leave the file cut or
// empty with no error said, so it is read back, not trusted.
std::optional<QByteArray> writeRewritten(ScratchFolder& scratch, QSettings& asRead,
                                         const DataFileChange& change, QString& reason) {
    const QString path = scratch.filePath(ScratchFolder::kNewFile);
    Settings written;
    {
        QSettings out(path, QSettings::IniFormat);
        // A key Qt cannot read back by its name has no value to copy.
        for (const QString& key : asRead.allKeys())
            if (readsBackByName(key)) out.setValue(key, asRead.value(key));
        change(out);
        out.sync();
        // A fresh object on a new file: its status is the write's own.
        if (out.status() != QSettings::NoError) {
            // Qt's writer names its new file through the descriptor too.
            reason = QFileInfo::exists("/proc/self/fd")
                         ? "its new contents could not be written beside it"
                         : "its new contents cannot be written without /proc";
            return std::nullopt;
        }
        written = storedForms(out);
    }
    // With nothing to hold Qt writes no file.
    if (!QFileInfo::exists(path) && !scratch.write(ScratchFolder::kNewFile, {})) {
        reason = scratch.reason();
        return std::nullopt;
    }
    const DataFileRead check(path);
    if (check.unreadable()) {
        reason = "its new contents could not be read back: " + check.reason();
        return std::nullopt;
    }
    if (!check.found() || !check.readsCleanly() || storedForms(check.settings()) != written) {
        reason = "its new contents did not reach the disk whole";
        return std::nullopt;
    }
    return check.bytes();
}

// The file a write puts in place: where a link leads, as Qt's writers do.
QString finalTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Puts the scratch folder's new file in the place of `path`, then reads it
// back.
bool putInPlace(ScratchFolder& scratch, const QString& path, const QByteArray& bytes,
                QString& reason) {
    if (!scratch.replaceFile(ScratchFolder::kNewFile)) {
        reason = scratch.reason();
        return false;
    }
    if (bytesOf(path) == bytes) return true;
    reason = "it does not hold what was written";
    return false;
}

bool notStored(const QString& path, const QString& reason) {
    qWarning().noquote()
        << QString("%1 could not be written (%2); the change is not stored").arg(path, reason);
    return false;
}

} // namespace

// The scratch folder for a write of `path`: beside the file it leads to,
// the data file's own folder made when missing, never a folder elsewhere.
QString scratchBeside(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    return finalTarget(path);
}

bool replaceDataFile(const QString& path, const QByteArray& bytes) {
    if (!mayOpenDataFile(path)) return false;
    ScratchFolder scratch(scratchBeside(path));
    QString reason;
    if (!scratch.write(ScratchFolder::kNewFile, bytes)) return notStored(path, scratch.reason());
    return putInPlace(scratch, path, bytes, reason) || notStored(path, reason);
}

DataFileRead::DataFileRead(const QString& path, const char* codec) {
    if (!readFile(path)) {
        m_settings = std::make_unique<QSettings>("/dev/null", QSettings::IniFormat);
        return;
    }
    const QString name = descriptorName(m_fd);
    m_settings = std::make_unique<QSettings>(name, QSettings::IniFormat);
    if (codec) m_settings->setIniCodec(codec);
    m_settings->allKeys(); // every section parsed
    m_clean = m_settings->status() == QSettings::NoError;
    // Without the system's descriptor names Qt would read no file at all.
    if (!QFileInfo::exists(name)) {
        m_settings = std::make_unique<QSettings>("/dev/null", QSettings::IniFormat);
        m_clean = true;
        m_found = false;
        cannotRead(path, QString("it cannot be parsed without /proc (%1 is missing)").arg(name));
    }
}

DataFileRead::~DataFileRead() {
    m_settings.reset();
    if (m_fd >= 0) closeForgettingParse(m_fd);
}

bool DataFileRead::cannotRead(const QString& path, const QString& reason) {
    m_unreadable = true;
    m_reason = reason;
    qWarning().noquote() << QString("%1 could not be read (%2)").arg(path, reason);
    return false;
}

bool DataFileRead::readFile(const QString& path) {
    if (!mayOpenDataFile(path)) return false; // taken as missing
    m_fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0 && errno == ENOENT) return false;
    if (m_fd < 0) return cannotRead(path, qt_error_string(errno));
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) return cannotRead(path, qt_error_string(errno));
    if (!S_ISREG(status.st_mode)) return cannotRead(path, "it is no longer a regular file");
    if (status.st_size > kLargestDataFile) return cannotRead(path, tooLarge(status.st_size));
    switch (readAll(m_fd, m_bytes)) {
    case ReadStatus::Failed: {
        const int error = errno;
        m_bytes.clear();
        return cannotRead(path, qt_error_string(error));
    }
    case ReadStatus::TooLarge:
        m_bytes.clear();
        return cannotRead(path, tooLarge(qint64(::lseek(m_fd, 0, SEEK_END))));
    case ReadStatus::Read:
        break;
    }
    m_found = true;
    return true;
}

QString DataFileRead::fault(const DataFileJudge& judge) const {
    if (!m_found) return {};
    if (!m_clean) return "lines Qt's INI reader cannot take";
    const QString repeated = repeatedNameFault(m_bytes);
    return repeated.isEmpty() ? judge(*m_settings) : repeated;
}

bool iniReadsCleanly(const QString& path) {
    const DataFileRead read(path);
    return !read.found() || read.readsCleanly();
}

bool rewriteDataFile(const QString& path, const DataFileJudge& judge,
                     const DataFileChange& change) {
    if (!mayOpenDataFile(path)) return false;
    const DataFileRead read(path);
    if (read.unreadable()) return notStored(path, "it could not be read; it is left as it is");
    const QString fault = read.fault(judge);
    if (!fault.isEmpty() && !keepDamagedCopy(path, read.bytes(), fault))
        return notStored(path, "it could not be kept aside");
    ScratchFolder scratch(scratchBeside(path));
    if (!scratch.made()) return notStored(path, scratch.reason());
    QString reason;
    const std::optional<QByteArray> bytes =
        writeRewritten(scratch, read.settings(), change, reason);
    return (bytes && putInPlace(scratch, path, *bytes, reason)) || notStored(path, reason);
}

} // namespace panel
