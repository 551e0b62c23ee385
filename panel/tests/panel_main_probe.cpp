// The panel program on recording services, for the tests of its start-up:
// it prints "shown" once its window is up and every warning it would show.
// Its data folder is PANEL_PROBE_DATA.

#include "panel/panel_main.h"
#include "panel/tests/engine_fakes.h"
#include "panel/tests/panel_sim_fixture.h"

#include <QWidget>

#include <cstdio>

namespace {

using namespace panel;

// Flushing after each line lets the parent test, reading through a pipe, see "shown" or a warning
// at once.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The widget is parented to the panel, so Qt deletes it with the panel. Only callRoot("show") has
// a visible effect.
class PrintingView final : public IView {
public:
    explicit PrintingView(QWidget* parent) : m_widget(new QWidget(parent)) {}
    QWidget* widget() override { return m_widget; }
    void attach(const QString&, ProfileStore&) override {}
    void cleanUnusedMacroId() override {}
    void callRoot(const QString& function) override {
        if (function == "show") say("shown");
    }
    void refreshVolumes() override {}
    void queueCall(const QString&, const QVariantList&) override {}

private:
    QWidget* m_widget;
};

class PrintingMessages final : public IMessageBox {
public:
    void warning(const QString&, const QString& text) override { say("warning: " + text); }
    // Answers Cancel every time, so a start never waits on a person.
    bool askOkCancel(const QString&, const QString& text) override {
        say("ask: " + text);
        return false;
    }
};

// Drops the handler, so no device arrivals or removals ever reach the panel.
class NoMonitor final : public IDeviceMonitor {
public:
    void setHandler(std::function<void()>) override {}
};

} // namespace

int main(int argc, char** argv) {
    // Set before panelMain creates the application, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    panel_test::RecordingDriver driver;
    PrintingMessages messages;
    NoMonitor monitor;
    panel_test::RecordingSleeper sleeper;
    panel_test::FixedClock clock;
    const QString data = qEnvironmentVariable("PANEL_PROBE_DATA");
    IniPointerSettings pointer(data + "/pointer.ini");
    ZenServices s;
    s.driver = &driver;
    // Each view gets the panel as its parent widget.
    s.makeView = [](Zen* owner) { return std::make_unique<PrintingView>(owner); };
    s.monitor = &monitor;
    s.messages = &messages;
    s.sleeper = &sleeper;
    s.clock = &clock;
    s.pointer = &pointer;
    s.profilePath = data + "/profile.ini";
    s.dataDir = data;
    // panelMain's exit code passes through unchanged; the tests expect 1 from a second start.
    return panelMain(argc, argv, s);
}
