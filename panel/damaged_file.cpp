/*
 * Puts a damaged data file's bytes beside it under the first free aside name, either as a whole
 * copy written in a scratch folder and then named, or by renaming an unreadable file itself. Both
 * paths warn and return whether the caller may go on writing over the file.
 */
#include "panel/damaged_file.h"

#include "panel/scratch_folder.h"

#include <QDebug>

#include <fcntl.h>

namespace panel {

namespace {

// For example, n of 1 gives "<path>.damaged" and n of 3 gives "<path>.damaged-3".
QString asideName(const QString& path, int n) {
    return n == 1 ? path + ".damaged" : path + ".damaged-" + QString::number(n);
}

} // namespace

bool keepDamagedCopy(const QString& path, const QByteArray& bytes, const QString& fault) {
    ScratchFolder scratch(path);
    QString kept;
    // The copy must be written whole before it takes a name, so a failed write takes no aside
    // name.
    if (scratch.write(ScratchFolder::kKeptFile, bytes) &&
        scratch.keepUnderFreeName(
            ScratchFolder::kKeptFile, [&](int n) { return asideName(path, n); }, kept)) {
        qWarning().noquote() << QString("%1 is damaged (%2); it is kept as %3 and what could "
                                        "be read is written back with the change")
                                    .arg(path, fault, kept);
        return true;
    }
    qWarning().noquote() << QString("%1 is damaged (%2) and could not be kept aside (%3); "
                                    "it is left as it is")
                                .arg(path, fault, scratch.reason());
    return false;
}

bool moveUnreadableAside(const QString& path) {
    QString kept, reason;
    // AT_FDCWD resolves a relative path against the current working directory, as the plain path
    // would.
    if (renameUnderFreeName(
            AT_FDCWD, path, [&](int n) { return asideName(path, n); }, kept, reason)) {
        qWarning().noquote() << QString("%1 could not be read; it is kept as %2").arg(path, kept);
        return true;
    }
    qWarning().noquote() << QString(
                                "%1 could not be read nor moved aside (%2); it is left as it is")
                                .arg(path, reason);
    return false;
}

} // namespace panel
