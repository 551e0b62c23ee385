#pragma once

// The logs of the demonstration program's simulated world: the reports the
// panel wrote to the simulated headset and the calls it made to the
// driver-configuration library's stand-in beside the program. Kept only once
// started (a program that runs all day keeps none unless asked).

#include <QString>

#include <cstdio>

namespace panel {

// Starts both logs; false, with a warning, when the library cannot be loaded
// from `folder` or lacks its log entries.
bool startSimLogs(const QString& folder);
// Writes the reports written and the properties set since the last call, one
// line each ("headset: write ff 04 00 00 b0 00 00 ...", "driver: 0x200
// AAMuteControl {-1} set 0 =0") and a last line "log end", then empties
// the logs.
void printSimLogs(const QString& folder, std::FILE* out);

} // namespace panel
