#pragma once

// The demonstration program's headset and what the user does to it: the
// simulated headset's arrivals and removals reach the panel as the system's
// device events would (once per interface, on the GUI thread), and lines
// typed on standard input act on it:
//   pull           the headset leaves
//   plug           it comes back
//   press <code>   a press of the headset's button <code> (0x10 ENC,
//                  0x04 surround, 0x08 microphone mute; decimal or 0x hex)
//   log            what the panel sent the headset and set in the driver
//                  since the last "log" (sim_logs.h), on standard output;
//                  only when the logs were started
// A line it does not know is named on standard error with the commands. A
// program started in the background of its terminal reads no commands.

#include "panel/device_monitor.h"
#include "sim/hid/hidsim.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace panel {

class SimulatedHeadset final : public IDeviceMonitor {
public:
    // `logFolder`: where the driver library whose log was started lies;
    // empty when the logs are off.
    SimulatedHeadset(hidsim::DeviceId headset, QString logFolder);
    ~SimulatedHeadset() override;
    SimulatedHeadset(const SimulatedHeadset&) = delete;
    SimulatedHeadset& operator=(const SimulatedHeadset&) = delete;

    void setHandler(std::function<void()> onChange) override;
    // One command line, without its line end; false for one it does not know.
    bool command(const std::string& line);

private:
    void readInput();

    hidsim::DeviceId m_headset;
    QString m_logFolder;
    std::function<void()> m_handler;
    // Queued calls to the handler die with it.
    QObject m_receiver;
    std::unique_ptr<QSocketNotifier> m_input;
    std::string m_pending;
    bool m_dropping = false; // the rest of a line too long to be a command
};

} // namespace panel
