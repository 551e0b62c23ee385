#pragma once

// Where the panel makes a data file's new contents, and the copy of a file
// it keeps aside, before they take a name in the data folder: a folder of
// its own beside the file, "<file>.new-XXXXXX" (six of a-z and 0-9), created
// new and locked while the panel works in it. What is made there is flushed
// to disk and only then renamed to its place, so a file of the data folder
// is always whole, whatever stops the panel.
//
// The folder bears the panel's mark, an empty file of a name no user would
// write, made before anything else in it. A marked scratch folder no one
// holds was left by a panel stopped in the middle of a write: before the
// next write of its file and when the panel starts, the entries checked are
// removed and then the folder, never an entry that came after the check.
// One another writer holds, an unmarked one (a user's folder of such a name,
// empty or not, or one a writer stopped before it marked it), or one that
// holds anything the panel does not make there, is left.

#include <QByteArray>
#include <QString>

#include <functional>

namespace panel {

class ScratchFolder {
public:
    // The names of what the panel makes in the folder: a file's new
    // contents (Qt's INI writer makes its own files beside it, named after
    // it) and the copy of a file kept aside.
    static constexpr const char* kNewFile = "new.ini";
    static constexpr const char* kKeptFile = "kept";
    // The mark of a folder the panel made: an empty file of this name, made
    // first. Only a folder bearing it is ever removed as left by a writer.
    static constexpr const char* kMarkFile = "made-by-headset-panel-scratch-4d1f7a0c93e2b865";

    // Makes the folder beside `file`, in the file's folder as it stands,
    // having removed the ones left beside it.
    explicit ScratchFolder(const QString& file);
    // Removes the folder and everything still in it.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return m_fd >= 0; }
    // What failed last, naming what and the system's reason.
    const QString& reason() const { return m_reason; }
    QString filePath(const QString& name) const { return m_path + "/" + name; }

    // Writes `bytes` into a new file `name` in the folder.
    bool write(const QString& name, const QByteArray& bytes);
    // Flushes `name` to disk and renames it over the file, giving it the
    // file's permissions; then flushes the data folder.
    bool replaceFile(const QString& name);
    // Flushes `name` to disk and gives it the first of aside(1), aside(2),
    // ... that nothing holds, replacing nothing; `kept` is the name it got.
    bool keepUnderFreeName(const QString& name, const std::function<QString(int)>& aside,
                           QString& kept);

private:
    bool fail(const QString& what); // the system's reason from errno
    bool flushToDisk(const QString& name);

    QString m_file;
    QString m_path;
    int m_fd = -1; // the folder, locked
    QString m_reason;
};

// Renames `path` (a name in the folder open as `folderFd`, or any path with
// AT_FDCWD) to the first of aside(1), aside(2), ... that nothing holds,
// replacing nothing; `kept` is the name it got. False, with `reason`, when
// it cannot be renamed or every name is taken.
bool renameUnderFreeName(int folderFd, const QString& path,
                         const std::function<QString(int)>& aside, QString& kept, QString& reason);

// Whether a file of `fileName` (no folder) can have a scratch folder: its
// name and the scratch folder's ending must fit the file system's longest
// name. Empty when it can; else why not.
QString scratchNameFault(const QString& fileName);

// Removes every scratch folder in `folder` that no one holds, whatever file
// it was made for: what the panel's start does for its data folders.
void removeStaleScratchFolders(const QString& folder);

// For tests: `pause` runs between a stale folder's check and its removal,
// given the folder (none: nothing runs).
void pauseScratchRemovalAfterCheck(std::function<void(const QString& folder)> pause);

} // namespace panel
