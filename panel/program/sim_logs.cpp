/*
 * Turns on the simulated headset's log and the driver library's log, then prints both, filtered to
 * what the panel set. startSimLogs must run first for the driver side to record anything. Each
 * print clears both logs, so the next one shows only newer traffic.
 */
#include "panel/program/sim_logs.h"

#include "sim/hid/hidsim.h"

#include <QDebug>
#include <QLibrary>

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

namespace {

using KeepLog = void (*)(std::int32_t);
using CallLog = std::size_t (*)(char*, std::size_t);
using ClearLog = void (*)();

// The stand-in the panel loads: one library, one state.
QLibrary& mixcore(const QString& folder) {
    // Static, so the library object is made once, with the folder of the first call; folders given
    // later are ignored.
    static QLibrary library(folder + "/Mixcore");
    return library;
}

const char* opName(hidsim::Op op) {
    switch (op) {
    case hidsim::Op::Write:
        return "write";
    case hidsim::Op::SetFeature:
        return "set-feature";
    case hidsim::Op::GetFeature:
        return "get-feature";
    case hidsim::Op::Read:
        return "read";
    case hidsim::Op::Delay:
        return "delay";
    }
    // Reached only for a value outside the listed operations.
    return "?";
}

} // namespace

bool startSimLogs(const QString& folder) {
    // The headset log is turned on even when the driver library cannot be resolved.
    hidsim::keepLog(true);
    // resolve loads the library on demand and returns null when the library or the symbol is
    // missing.
    const auto keep = reinterpret_cast<KeepLog>(mixcore(folder).resolve("MixcoreSim_keepLog"));
    if (!keep) {
        qWarning().noquote() << "no driver log:" << mixcore(folder).errorString();
        return false;
    }
    keep(1);
    return true;
}

void printSimLogs(const QString& folder, std::FILE* out) {
    // What the panel sent the headset; its reads of the buttons and pauses
    // come every cycle and say nothing of what it set.
    for (const hidsim::LogEntry& e : hidsim::log()) {
        if (e.op != hidsim::Op::Write && e.op != hidsim::Op::SetFeature) continue;
        const QByteArray bytes(reinterpret_cast<const char*>(e.bytes.data()),
                               static_cast<int>(e.bytes.size()));
        std::fprintf(out, "headset: %s %s\n", opName(e.op), bytes.toHex(' ').constData());
    }
    hidsim::clearLog();
    const auto callLog = reinterpret_cast<CallLog>(mixcore(folder).resolve("MixcoreSim_callLog"));
    const auto clear = reinterpret_cast<ClearLog>(mixcore(folder).resolve("MixcoreSim_clearLog"));
    if (callLog && clear) {
        // The first call, with no buffer, gives the size; the extra byte leaves room for the
        // terminating zero that the string below is built up to.
        std::vector<char> text(callLog(nullptr, 0) + 1);
        callLog(text.data(), text.size());
        clear();
        std::string all(text.data());
        // Splits on newlines; a last line without one runs to the end of the text.
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            const std::string line = all.substr(start, end - start);
            // What the panel set; its reads come every cycle.
            if (line.find(" set ") != std::string::npos)
                std::fprintf(out, "driver: %s\n", line.c_str());
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // Printed even when the driver part is skipped, so a reader of out can tell where the log
    // ends.
    std::fprintf(out, "log end\n");
    std::fflush(out);
}

} // namespace panel
