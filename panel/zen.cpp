/*
 * Zen is the panel's main window. It builds the view and the device engine from the injected
 * services and sets up a frameless translucent window with a tray icon whose menu holds Quit. It
 * then reacts to device notifications from the monitor. The engine reports readiness by posting a
 * UserEvent, which customEvent turns into onInit on the window's own thread. m_pullIn and
 * m_pullOut count arrivals and removals so that a repeated notification of one kind acts only once
 * until the other kind comes. The destructor clears the monitor handler and the engine before the
 * devices they use.
 */
#include "panel/zen.h"

#include "panel/user_event.h"
#include "panel/view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

namespace panel {

namespace {

const char* const kWarningTitle = "Warning !";
const char* const kConnectHeadset = "Please connect Pellmark Solvane Tirsa Headset!";
const char* const kDriverLost = "Still can't connect with Driver , AP will quit , please restart!";
// Milliseconds handed to the sleeper: twice on arrival, so 2000 ms pass before the driver reloads,
// and once on removal before polling stops.
constexpr unsigned kSettleMs = 1000;

const char* const kTrayMenuStyle =
    "QMenu { border: 1px solid rgb(100, 100, 100); background: rgb(68, 69, 73); } "
    "QMenu::item { height: 22px; padding: 0px 25px 0px 20px; } "
    "QMenu::item:enabled { color: rgb(225, 225, 225); } "
    "QMenu::item:!enabled { color: rgb(155, 155, 155); } "
    "QMenu::item:enabled:selected { color: rgb(230, 230, 230); background: rgba(255, 255, 255, "
    "40); } "
    "QMenu::separator { height: 1px; background: rgb(100, 100, 100); } "
    "QMenu::indicator { width: 13px; height: 13px; } "
    "QMenu::icon { padding-left: 2px; padding-right: 2px; } ";

} // namespace

// Members are initialised in their declaration order (m_s, m_devices, m_hid, m_profiles,
// m_settings), so each reference passed here is already constructed.
Zen::Zen(const ZenServices& services, QWidget* parent)
    : QWidget(parent), m_s(services), m_hid(m_devices, *m_s.sleeper, *m_s.clock),
      m_profiles(m_s.profilePath), m_settings(m_devices, m_hid, m_profiles, *m_s.pointer) {
    qDebug() << "------------------- init ";
    // The driver asks the device table for presence through this callback; the destructor clears
    // it before the table is cleared.
    m_s.driver->setConnectionTest([this] { return testDevice(); });
    m_s.driver->reload();
    m_view = makeView();
    // The ready callback posts instead of calling onInit, so onInit runs on this window's thread
    // even when the engine's worker signals from its own.
    m_engine = std::make_unique<DeviceEngine>(DeviceEngine::Parts{
        m_devices, m_hid, m_profiles, *m_s.driver, *m_view, *m_s.sleeper,
        [this] { QCoreApplication::postEvent(this, new UserEvent(kDeviceReadyCode)); }});

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet("background:transparent;");
    // The scene is drawn at one size: a window manager that cuts or stretches
    // the window would leave controls out of reach.
    if (QWidget* w = m_view->widget()) setFixedSize(w->size());

    // A zero-interval single-shot timer defers hide to the event loop, so a show made later in the
    // same pass is undone.
    m_hideTimer.setInterval(0);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);

    m_tray.setIcon(QIcon("./img/trayIcon.ico"));
    m_quitAction = m_trayMenu.addAction(tr("Quit (&Q)"));
    connect(m_quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
    m_trayMenu.setStyleSheet(kTrayMenuStyle);
    m_tray.setContextMenu(&m_trayMenu);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &Zen::trayIconActivated);
    m_tray.setVisible(true);

    // The monitor is optional; without one no arrival or removal is ever handled here.
    if (m_s.monitor) m_s.monitor->setHandler([this] { onDeviceChange(); });

    // With no device, the user is warned and one device-list build is tried; if it still fails,
    // the window is hidden once events run and the tray icon goes away. The init worker starts
    // either way.
    if (!m_s.driver->isReady()) {
        qDebug() << "No device!";
        m_s.messages->warning(kWarningTitle, kConnectHeadset);
        m_s.driver->createDeviceList();
        if (!m_s.driver->isReady()) {
            m_hideTimer.start();
            m_tray.setVisible(false);
        }
    }
    m_engine->startInitWorker(m_s.deviceFilterPath);
}

// An injected factory wins. Otherwise a View is built, and when there is no primary screen
// options.screen keeps its default.
std::unique_ptr<IView> Zen::makeView() {
    if (m_s.makeView) return m_s.makeView(this);
    ViewOptions options;
    options.source = m_s.viewSource;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        options.screen = screen->geometry().size();
    options.dataDir = m_s.dataDir;
    options.messages = m_s.messages;
    return std::make_unique<View>(this, options);
}

// The hide timer is stopped so a pending hide cannot fire on a window being destroyed.
Zen::~Zen() {
    m_hideTimer.stop();
    if (m_s.monitor) m_s.monitor->setHandler({});
    // Stops the poll and waits for the engine's tasks before the devices,
    // the view and the client they use go.
    m_engine.reset();
    m_s.driver->setConnectionTest({});
    m_devices.clear();
}

void Zen::showPanel() {
    setVisible(true);
    m_view->callRoot("show");
}

// Reached only through customEvent. The view is attached to the profiles before the page's init
// runs.
void Zen::onInit() {
    m_view->attach(m_settings.versionText(), m_profiles);
    m_view->cleanUnusedMacroId();
    m_view->callRoot("init");
}

void Zen::closeEvent(QCloseEvent* event) {
    // Closed, the window is reached again from the tray; without one nothing
    // could reach the program, so closing ends it as the tray's Quit does.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qDebug() << "No system tray: closing the window quits";
        QCoreApplication::quit();
    }
    QWidget::closeEvent(event);
}

// Every QEvent::User event reaching here is taken to be a UserEvent; other codes are ignored.
void Zen::customEvent(QEvent* event) {
    if (event->type() != QEvent::User) return;
    if (static_cast<UserEvent*>(event)->code == kDeviceReadyCode) onInit();
}

// onSysRestore is queued so it runs after the show, raise and activation have been processed.
void Zen::bringToFront() {
    showNormal();
    raise();
    activateWindow();
    QMetaObject::invokeMethod(this, &Zen::onSysRestore, Qt::QueuedConnection);
}

// A single click or a double click restores the window, but not while curDid is negative, as
// onRemoval leaves it.
void Zen::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger) return;
    if (m_devices.curDid.load() < 0) return;
    bringToFront();
}

// The device is tested again after the warning, giving the user time to connect it. If it is still
// absent, the window is minimised and then hidden.
void Zen::receiveMessage(const QString&) {
    if (!testDevice()) {
        m_s.messages->warning(kWarningTitle, kConnectHeadset);
        if (!testDevice()) {
            showMinimized();
            m_hideTimer.start();
            return;
        }
    }
    bringToFront();
}

// The view's widget is hidden and shown again, then the page gets fresh volumes; the driver values
// are only logged.
void Zen::onSysRestore() {
    qDebug() << "================== SC_RESTORE ===================";
    if (QWidget* w = m_view->widget()) {
        w->hide();
        w->show();
    }
    m_view->refreshVolumes();
    const DriverValues v = m_s.driver->values();
    qDebug() << "master sp= " << v.speakerVolume;
    qDebug() << "master mic = " << v.micVolume;
}

// Two presence tests that agree decide the case. If they disagree, the presence is still changing,
// nothing is done, and a later notification decides.
void Zen::onDeviceChange() {
    const bool first = testDevice();
    const bool second = testDevice();
    if (first && second)
        onArrival();
    else if (!first && !second)
        onRemoval();
    else
        qDebug() << "DisConnect...";
}

// Trace: the first arrival takes m_pullIn from 0 to 1 and acts. A second arrival without a removal
// takes it to 2 and is skipped. A removal resets m_pullIn to 0, so the next arrival acts again.
void Zen::onArrival() {
    if (++m_pullIn != 1) {
        qDebug() << "pullInNum != 1";
        m_pullOut = 0;
        return;
    }
    m_pullOut = 0;
    qDebug() << "========================== Pull In =================" << 1;
    m_s.sleeper->sleepMs(kSettleMs);
    m_tray.setVisible(true);
    m_s.sleeper->sleepMs(kSettleMs);
    m_s.driver->reload();
    // Up to three builds of the device list; whichever succeeds checks the device.
    for (int build = 1; !m_s.driver->isReady() && build < 3; ++build)
        m_s.driver->createDeviceList();
    // Once the driver is ready, the engine checks the device.
    if (m_s.driver->isReady()) {
        // Without a tray no icon can show the window again: the arrival does,
        // before the check's worker posts to the window from its thread.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) showPanel();
        m_engine->startCheckDevice();
        return;
    }
    // The driver never became ready, so the program warns and quits.
    m_s.messages->warning(kWarningTitle, kDriverLost);
    close();
    QCoreApplication::quit();
}

// Mirrors onArrival: only the first removal since an arrival acts.
void Zen::onRemoval() {
    if (++m_pullOut != 1) {
        qDebug() << "pullOutNum != 1";
        m_pullIn = 0;
        return;
    }
    qDebug() << "========================== Pull Out =================" << 1;
    m_pullIn = 0;
    hide();
    m_tray.setVisible(false);
    m_s.sleeper->sleepMs(kSettleMs);
    // Polling stops and the current device id becomes -1, which makes tray activation ignore
    // clicks until a device arrives.
    m_devices.stopPoll = true;
    m_devices.curDid = -1;
}

} // namespace panel
