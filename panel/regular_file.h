#pragma once

// The panel opens its data files only when they are regular files. A FIFO,
// a directory, a device or a socket where a data file belongs is named in
// one warning and taken as missing: nothing opens it, so nothing waits on a
// FIFO, and it is left where it is.

#include <QString>

#include <sys/types.h>

namespace panel {

// What a file of `mode` is, for a message: "a directory", "a FIFO", ...
const char* kindOfFile(mode_t mode);

// True when `path` is a regular file (or a link to one) or when nothing is
// there, which readers take as missing and writers create (a link leading
// nowhere is named in one warning). Anything else is
// false, with one warning per path: the caller neither reads nor writes it.
// Decided by the file's status alone, without opening it.
bool mayOpenDataFile(const QString& path);

} // namespace panel
