#pragma once

#include <QLoggingCategory>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <string>

namespace panel_test {

// The program's debug lines, while a test runs.
class DebugLines {
public:
    DebugLines() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&DebugLines::record);
    }
    ~DebugLines() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    const QStringList& lines() const { return m_lines; }
    // All the lines, one a line, for a failed check's message.
    std::string text() const { return m_lines.join("\n").toStdString(); }
    int count(const QString& line) const { return static_cast<int>(m_lines.count(line)); }
    // Lines that hold `text` somewhere.
    int countContaining(const QString& text) const {
        int n = 0;
        for (const QString& line : m_lines) n += line.contains(text) ? 1 : 0;
        return n;
    }
    void clear() { m_lines.clear(); }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_lines) s_lines->push_back(text);
    }

    static inline std::mutex s_mutex;
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Logging rules for the test's span ("panel.hid.debug=true"), as a user sets
// them with QT_LOGGING_RULES; the default rules again afterwards.
class LoggingRules {
public:
    explicit LoggingRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~LoggingRules() { QLoggingCategory::setFilterRules(QString()); }
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};

} // namespace panel_test
