// The files of the system root the driver refused (its settings INI, the
// registry's file), each with its reason, and the lines of the registry's
// file left out of a load, as the program names them on standard error in
// every run. They are found among the debug prints of the system folder, the
// driver's INI reader and the registry file, which name every such refusal;
// the rest of the debug stream is not the user's unless asked for.
#pragma once

#include <string>
#include <vector>

namespace driverhost {

// One line each, without a line end: "refused FILE: REASON", and "partly
// loaded the registry file: FILE line N: REASON" for a line left out (the
// first twenty, then how many more), then what became of the file.
std::vector<std::string> RefusedSystemFiles(const std::vector<std::string>& debugPrints);

} // namespace driverhost
