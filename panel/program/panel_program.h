#pragma once

// The control panel as a user starts it: the desktop's services around
// `panelMain`, everything found beside the program file.

#include "panel/device_monitor.h"

#include <QString>

#include <functional>
#include <memory>

namespace panel {

// The folder of the program file, from the process itself (usable before
// the application object exists).
QString programFolder();

// `makeMonitor` makes the device monitor once the application exists.
int runPanelProgram(int argc, char** argv,
                    std::function<std::unique_ptr<IDeviceMonitor>()> makeMonitor);

} // namespace panel
