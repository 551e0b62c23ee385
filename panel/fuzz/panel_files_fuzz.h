// Fuzz entry of the panel's file loaders and writers: byte 0 chooses the
// file (0 the preferences, 1 a language file, 2 a macro file's lines, 3 the
// profile file, 4 the pointer settings, 5 a macro file's settings), the
// rest is its contents. Checks that the keys the panel finds in the lines
// (to tell a key given twice) are the keys Qt's INI reader takes, that every
// count read stays within what the file holds, that a file kept aside as
// damaged holds the input byte for byte, that a write that kept nothing
// aside dropped no key, that what the panel writes back reads cleanly, is
// its own to the next write and gives back what it held, and that a
// macro's slot contents keep their end marker. Aborts on a fault.
#pragma once

#include <cstddef>
#include <cstdint>

int fuzzPanelFiles(const std::uint8_t* data, std::size_t size);
