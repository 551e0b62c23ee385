// The control panel on one simulated headset, present from the start: the
// program a demonstration or a machine without the headset runs. Its headset
// is pulled, plugged and pressed from standard input (simulated_headset.h);
// started with --log, it keeps what the panel sends the headset and the
// driver for the "log" command.

#include "panel/program/panel_program.h"
#include "panel/program/sim_logs.h"
#include "panel/program/simulated_headset.h"

#include <cstring>

int main(int argc, char** argv) {
    const hidsim::DeviceId headset = hidsim::addHeadset();
    QString logFolder;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--log") == 0 && panel::startSimLogs(panel::programFolder()))
            logFolder = panel::programFolder();
    return panel::runPanelProgram(argc, argv, [headset, logFolder] {
        return std::unique_ptr<panel::IDeviceMonitor>(
            std::make_unique<panel::SimulatedHeadset>(headset, logFolder));
    });
}
