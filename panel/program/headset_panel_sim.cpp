// The control panel on one simulated headset, present from the start: the
// program a demonstration or a machine without the headset runs. Its headset
// is pulled, plugged and pressed from standard input (simulated_headset.h).

#include "panel/program/panel_program.h"
#include "panel/program/simulated_headset.h"

int main(int argc, char** argv) {
    const hidsim::DeviceId headset = hidsim::addHeadset();
    return panel::runPanelProgram(argc, argv,
                                  [headset]() -> std::unique_ptr<panel::IDeviceMonitor> {
                                      return std::make_unique<panel::SimulatedHeadset>(headset);
                                  });
}
