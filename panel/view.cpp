/*
 * Hosts the panel's QML scene in a widget owned by the Zen window, scaled from a 3840 by 2160
 * design screen. The scene reaches the window and the view through the context properties "zen"
 * and "view", and the view calls functions of the scene's root object, at once or queued through
 * the event loop. Slots that read profiles need attach to have given a ProfileStore; before that
 * they return empty lists or 0. Window moves, closes and volume reads are passed on to the owner,
 * which may be null.
 */
#include "panel/view.h"

#include "panel/message_box.h"
#include "panel/user_event.h"
#include "panel/zen.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace panel {

namespace {

// The zoom is the smaller ratio of screen to design size: 1920 by 1080 gives 0.5, and 2560 by 1080
// gives min(0.667, 0.5) = 0.5, so the scene fits both ways.
constexpr double kDesignScreenWidth = 3840.0, kDesignScreenHeight = 2160.0;
// One wheel notch is 120 units of angleDelta; a delta of 240 scrolls 2, and anything under 120
// scrolls 0 by integer division.
constexpr int kWheelStep = 120;
// What QMetaObject::invokeMethod can pass.
constexpr int kMaxRootArguments = 10;

// With no root or more than ten arguments nothing is called; unused slots stay empty
// QGenericArgument values, which invokeMethod treats as absent.
void invokeRoot(QObject* root, const QString& function, const QVariantList& args) {
    if (!root || args.size() > kMaxRootArguments) return;
    QGenericArgument a[kMaxRootArguments];
    for (int i = 0; i < args.size(); ++i) a[i] = Q_ARG(QVariant, args[i]);
    QMetaObject::invokeMethod(root, function.toUtf8().constData(), Qt::DirectConnection, a[0], a[1],
                              a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

// Each byte goes to the scene as an int, 0 to 255.
template <std::size_t N> QVariantList toList(const std::array<std::uint8_t, N>& block) {
    QVariantList out;
    for (std::uint8_t b : block) out.append(int(b));
    return out;
}

} // namespace

float View::zoomFor(QSize screen) {
    return static_cast<float>(
        std::min(screen.width() / kDesignScreenWidth, screen.height() / kDesignScreenHeight));
}

View::View(Zen* owner, const ViewOptions& o)
    : QQuickWidget(owner), m_owner(owner), m_zoomRate(zoomFor(o.screen)), m_messages(o.messages),
      m_dataDir(o.dataDir), m_config(o.dataDir), m_macros(o.dataDir + "/macro") {
    // The scene's handlers may reach both as soon as it loads.
    rootContext()->setContextProperty("zen", owner);
    rootContext()->setContextProperty("view", this);
    setSource(o.source);
    // zoomRate can only be set once the root exists, so it follows the load.
    if (QQuickItem* root = rootObject()) root->setProperty("zoomRate", m_zoomRate);
    resize(int(m_zoomRate * kDesignWidth), int(m_zoomRate * kDesignHeight));
}

// Only a pointer to the store is kept; it must outlive the view's use of it.
void View::attach(const QString& versionText, ProfileStore& profiles) {
    m_versionText = versionText;
    m_profiles = &profiles;
}

void View::callRoot(const QString& function) { invokeRoot(rootObject(), function, {}); }

void View::refreshVolumes() {
    ui_get_volume_speaker_LR();
    ui_get_volume_speaker_master();
    ui_get_volume_mic_master();
}

// The function name and arguments are copied into the call, and the root is looked up only when
// the queued call runs.
void View::queueCall(const QString& function, const QVariantList& args) {
    QMetaObject::invokeMethod(
        this, [this, function, args] { invokeRoot(rootObject(), function, args); },
        Qt::QueuedConnection);
}

void View::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool vertical = std::abs(delta.x()) <= std::abs(delta.y());
    if (vertical && rootObject())
        QMetaObject::invokeMethod(rootObject(), "scroll", Qt::QueuedConnection,
                                  Q_ARG(QVariant, QVariant(delta.y() / kWheelStep)));
    // Accepted even when horizontal and ignored, so the event goes no further.
    event->accept();
}

// The window's close button: the window closes as the user closes it, into
// the tray, or, where there is none, ending the program (Zen::closeEvent).
void View::onHide() {
    if (m_owner) m_owner->close();
}

void View::onClose() {
    if (m_owner) m_owner->close();
}

// The scene's offset is in design units: at zoom 0.5 an offset of 10 moves the window 5 pixels.
void View::onXChanged(int x) {
    if (m_owner) m_owner->move(m_owner->x() + int(x * m_zoomRate), m_owner->y());
}

void View::onYChanged(int y) {
    if (m_owner) m_owner->move(m_owner->x(), m_owner->y() + int(y * m_zoomRate));
}

// ramId 0, 1 and 2 pick the option, matrix and macro block; each block starts zeroed, and any
// other id gives an empty list.
QVariantList View::ramOf(unsigned profile, uchar ramId) const {
    if (!attached()) return {};
    switch (ramId) {
    case 0: {
        OptionBlock b{};
        m_profiles->option(profile, b);
        return toList(b);
    }
    case 1: {
        MatrixBlock b{};
        m_profiles->matrix(profile, b);
        return toList(b);
    }
    case 2: {
        MacroBlock b{};
        m_profiles->macro(profile, b);
        return toList(b);
    }
    default:
        return {};
    }
}

// The default RAM is profile 0's.
QVariantList View::getDefaultRam(uchar ramId) { return ramOf(0, ramId); }

QVariantList View::getCurrentRam(uchar ramId) {
    return attached() ? ramOf(m_profiles->profileId(), ramId) : QVariantList{};
}

bool View::getMsgAns(const QString& title, const QString& text) {
    return m_messages && m_messages->askOkCancel(title, text);
}

void View::test() {
    if (!attached()) return;
    m_profiles->restoreDefaultProfile(m_dataDir + "/profile_backup.ini");
    // Posted, so the owner handles the device-ready event after this slot returns.
    QCoreApplication::postEvent(m_owner, new UserEvent(kDeviceReadyCode));
    if (m_messages) m_messages->warning("測試按鈕", "已完成。");
}

QString View::getFirmwareVersion() { return m_versionText; }

void View::setProfileId(uchar profileId) {
    // The changed flag is set only when the store takes the new id; chkProfileId then saves it and
    // sends it to the device once, clearing the flag first.
    if (attached() && m_profiles->setProfileId(profileId)) m_profileChanged = true;
}

uchar View::getProfileId() { return attached() ? m_profiles->profileId() : 0; }

void View::chkProfileId() {
    if (!m_profileChanged || !attached()) return;
    m_profileChanged = false;
    m_profiles->saveProfileId();
    m_owner->hid().sendProfileCmd09(m_profiles->profileId());
}

void View::ui_get_volume_speaker_master() {
    if (m_owner) m_owner->readSpeakerVolume();
}

void View::ui_get_volume_speaker_LR() {
    if (m_owner) m_owner->readSpeakerVolumeLR();
}

void View::ui_get_volume_mic_master() {
    if (m_owner) m_owner->readMicVolume();
}

} // namespace panel
