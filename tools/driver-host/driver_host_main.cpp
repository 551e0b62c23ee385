// driver-host: the driver on a simulated headset, from its entry point to
// the removal of the device, with what the device received in a WAV file.
#include "tools/driver-host/host_program.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return driverhost::driverHostProgram(std::vector<std::string>(argv + 1, argv + argc));
}
