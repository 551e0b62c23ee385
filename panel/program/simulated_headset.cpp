/*
 * Turns the simulated headset's presence changes and the lines typed on standard input into the
 * panel's device events and actions. Presence changes go to the handler through a queued call on
 * m_receiver. Input bytes are gathered into whole lines in readInput, and each line goes to
 * command, which changes presence, presses a button or prints the logs.
 */
#include "panel/program/simulated_headset.h"

#include "panel/program/sim_logs.h"

#include <QMetaObject>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace panel {

namespace {

constexpr const char* kCommands = "pull, plug, press <code>, log";
constexpr std::size_t kLongestLine = 4096;

// A button code: decimal or 0x hex, 1..255.
bool parseCode(const std::string& text, std::uint8_t& code) {
    // strtoul with base 0 takes decimal, 0x hex and leading-0 octal: "0x10" gives 16, "256" is
    // above 0xFF and is refused, and "12a" stops at 'a' and is refused.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value == 0 || value > 0xFF) return false;
    code = static_cast<std::uint8_t>(value);
    return true;
}

} // namespace

SimulatedHeadset::SimulatedHeadset(hidsim::DeviceId headset, QString logFolder)
    : m_headset(headset), m_logFolder(std::move(logFolder)) {
    // The call is queued onto m_receiver's thread, whatever thread reports the change. It is set
    // before the early return below, so events still arrive when no commands are read.
    hidsim::setPresenceHandler([this](hidsim::DeviceId, std::size_t, bool) {
        QMetaObject::invokeMethod(
            &m_receiver,
            [this] {
                if (m_handler) m_handler();
            },
            Qt::QueuedConnection);
    });
    // A program in the background of its terminal would be stopped by a read.
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(m_input.get(), &QSocketNotifier::activated, &m_receiver,
                     [this] { readInput(); });
}

// Clearing the handler keeps hidsim from calling the lambda that captured this after the object is
// gone.
SimulatedHeadset::~SimulatedHeadset() { hidsim::setPresenceHandler({}); }

void SimulatedHeadset::setHandler(std::function<void()> onChange) {
    m_handler = std::move(onChange);
}

void SimulatedHeadset::readInput() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // The end of the input, or none to read: no more commands come.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_input->setEnabled(false);
        return;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    // No command is this long: a line that never ends is not kept growing,
    // and its rest is dropped with it.
    if (m_pending.find('\n') == std::string::npos && m_pending.size() > kLongestLine) {
        if (!m_dropping)
            std::fprintf(stderr, "HeadsetPanel_sim: a line over %zu bytes is dropped\n",
                         kLongestLine);
        m_dropping = true;
        m_pending.clear();
    }
    for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
        const std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (std::exchange(m_dropping, false)) continue;
        if (!command(line))
            std::fprintf(stderr, "HeadsetPanel_sim: unknown command \"%s\" (commands: %s)\n",
                         line.c_str(), kCommands);
    }
}

bool SimulatedHeadset::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb, argument, extra;
    words >> verb >> argument >> extra;
    // Splitting stops at three words: a third word makes the line unknown, as does a missing or
    // extra argument for any verb.
    if (!extra.empty()) return false;
    if ((verb == "pull" || verb == "plug") && argument.empty()) {
        hidsim::setPresent(m_headset, verb == "plug");
        return true;
    }
    if (verb == "log" && argument.empty()) {
        if (m_logFolder.isEmpty())
            std::fprintf(stderr, "HeadsetPanel_sim: no logs are kept (start it with --log)\n");
        else
            printSimLogs(m_logFolder, stdout);
        return true;
    }
    std::uint8_t code = 0;
    if (verb == "press" && parseCode(argument, code)) {
        hidsim::pressButton(m_headset, code);
        return true;
    }
    return false;
}

} // namespace panel
