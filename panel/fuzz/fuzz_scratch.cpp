#include "panel/fuzz/fuzz_scratch.h"

#include "platform/fuzz/fuzz_require.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace panel_fuzz {

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// In memory when the system has a shared memory folder: every write the
// panel makes is flushed to disk, which on a disk costs more than the rest
// of an input's run.
QTemporaryDir& root() {
    static QTemporaryDir dir(QFileInfo("/dev/shm").isWritable()
                                 ? QStringLiteral("/dev/shm/panel-fuzz-XXXXXX")
                                 : QDir::temp().filePath("panel-fuzz-XXXXXX"));
    fuzzRequire(dir.isValid(), "cannot make a scratch folder");
    return dir;
}

} // namespace

InputFolder::InputFolder() {
    static unsigned long long next = 0;
    static const bool quieted = (qInstallMessageHandler(quiet), true);
    (void)quieted;
    m_path = root().filePath(QString::number(next++));
    fuzzRequire(QDir().mkpath(m_path), "cannot make an input's folder");
}

InputFolder::~InputFolder() { QDir(m_path).removeRecursively(); }

} // namespace panel_fuzz
