#pragma once

// The program: one instance per program file and user, run beside its own
// files, the main window until the user quits. A second start hands its
// message to the first of its user and ends with exit code 1. When the
// single-instance lock cannot be taken (its folder missing or not writable,
// something other than the user's lock file at its name) the panel starts
// all the same and says why in a warning. At its start it removes what a
// panel stopped in the middle of a write left in its data folders
// (scratch_folder.h).

#include "panel/zen.h"

namespace panel {

int panelMain(int argc, char** argv, const ZenServices& services);

} // namespace panel
