// The program as the system starts it: standard descriptors the caller left
// closed are opened on /dev/null, so that no file of the run takes their
// place (a WAV file opened as standard error would take the debug prints);
// SIGINT, SIGTERM and SIGHUP end the run as its end would; and the report is
// written to standard output whole once the run is over. A report that
// cannot be (standard output closed, full, or a pipe nobody reads: Ctrl-C on
// a pipeline ends its reader too) goes to standard error after the reason;
// the program then fails, unless a signal cut the run short, whose status
// it keeps.
#pragma once

#include "tools/driver-host/host_run.h"

#include <string>
#include <vector>

namespace driverhost {

// main's whole body: the arguments after the program's name; the exit status.
int driverHostProgram(const std::vector<std::string>& arguments, const RunHooks& hooks = {});

} // namespace driverhost
