#pragma once

// A data file the panel cannot read as it wrote it is kept beside itself,
// byte for byte, before the panel writes over it: as "<file>.damaged", then
// "<file>.damaged-2", "-3", ... so an earlier copy is never written over.
// The copy is made whole in a scratch folder (scratch_folder.h) and takes
// its name only then, so no name ever holds part of a copy.

#include <QByteArray>
#include <QString>

namespace panel {

// Writes `bytes`, what `path` held when it was read, into a new file beside
// it under the first free name, and warns naming `fault`. Nothing already
// there is followed or written over. False, with a warning naming the
// reason, when no whole copy could be made: the caller then leaves the file
// as it is.
bool keepDamagedCopy(const QString& path, const QByteArray& bytes, const QString& fault);

// Moves a file that cannot be read (too large to copy, or unreadable) aside
// whole by renaming it to the first free of the names above, before the
// caller writes a new file at its name. False, with a warning naming the
// reason, when it cannot: the caller then leaves the file as it is.
bool moveUnreadableAside(const QString& path);

} // namespace panel
