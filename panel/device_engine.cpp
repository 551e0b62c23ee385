/*
 * Runs the headset's background work on Qt's thread pool. runTask starts each job and counts it,
 * so the destructor can stop polling, disconnect every device and wait until no job runs. The
 * start-up job reads the device filter, loads the profiles and calls checkDevice. checkDevice
 * connects devices, syncs each with its profile's options and, when a device answers, stays in
 * pollLoop until a stop is set. curDid and stopPoll, shared across threads, are what end a poll.
 */
#include "panel/device_engine.h"

#include "panel/debug_categories.h"
#include "panel/lighting_push.h"
#include "panel/option_block.h"

#include <QDebug>
#include <QSettings>
#include <QtConcurrent>

#include <exception>

#include <vector>

namespace panel {

namespace {

// A button read fills up to 65 bytes, and only a read of exactly 16 bytes is taken as a press; a
// read waits at most 100 ms, which also paces each poll cycle.
constexpr int kButtonReportBytes = 65;
constexpr int kButtonPressBytes = 16;
constexpr int kButtonReadTimeoutMs = 100;

// Parses hexadecimal text: "046D" gives 0x046D, while text that is not hex or exceeds 0xFFFF, such
// as "10000", gives 0.
std::uint16_t hexId(const QString& text) {
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    return ok && v <= 0xFFFF ? static_cast<std::uint16_t>(v) : 0;
}

} // namespace

// Stopping the poll and disconnecting first lets a task blocked in pollLoop or in a device call
// return, so the waits below can end.
DeviceEngine::~DeviceEngine() {
    m.devices.stopPoll = true;
    m.devices.curDid = -1;
    for (int i = 0; i < m.devices.size(); ++i)
        if (Kestrel* k = m.devices.at(i)) k->disconnect_vendor();
    QList<QFuture<void>> futures;
    {
        std::lock_guard<std::mutex> lock(m_futuresMutex);
        // The list is taken out under the lock so that runTask is not blocked while the futures
        // are awaited.
        futures.swap(m_futures);
    }
    for (QFuture<void>& f : futures) f.waitForFinished();
    // Every task has run by now (a waited future that had not started runs
    // here); its mark says so in a way a race checker sees.
    std::unique_lock<std::mutex> lock(m_futuresMutex);
    m_taskEnded.wait(lock, [this] { return m_tasksRunning == 0; });
}

// The running count rises before the task starts and falls only after the work has returned or
// thrown; the destructor waits on that count.
void DeviceEngine::runTask(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_futuresMutex);
    ++m_tasksRunning;
    QList<QFuture<void>> running;
    // Finished futures are dropped here, so the list holds only tasks still to wait on.
    for (const QFuture<void>& f : m_futures)
        if (!f.isFinished()) running.append(f);
    running.append(QtConcurrent::run([this, work = std::move(work)] {
        // Nothing a task throws leaves it: the pool would hand it on to the
        // program's end, and the engine would wait for the task for ever.
        try {
            work();
        } catch (const std::exception& e) {
            qWarning().noquote() << QString("a task of the engine ended early: %1").arg(e.what());
        } catch (...) {
            qWarning().noquote() << "a task of the engine ended early";
        }
        // The task takes the same lock as runTask, so it cannot lower the count before the call
        // that started it has stored its future.
        std::lock_guard<std::mutex> ended(m_futuresMutex);
        --m_tasksRunning;
        m_taskEnded.notify_all();
    }));
    m_futures.swap(running);
}

void DeviceEngine::loadDeviceFilter(const QString& filterPath) {
    QSettings filter(filterPath, QSettings::IniFormat);
    // When the key is missing the version is -1; when totalDevice is missing, no entry is read.
    m_apVersion = filter.value("common/apVersion", -1).toInt();
    const int total = filter.value("common/totalDevice", 0).toInt();
    std::vector<DeviceEntry> entries;
    for (int n = 0; n < total; ++n) {
        auto key = [&](const char* name) {
            return filter.value(QString("%1/%2").arg(n).arg(name)).toString();
        };
        entries.push_back({key("vid"), key("pid"), key("page"), key("usage"), key("page_vendor"),
                           key("usage_vendor")});
        // Each entry overwrites the button's ids, so the poll opens the vid and pid of the last
        // listed entry.
        m_buttonVendorId = hexId(entries.back().vid);
        m_buttonProductId = hexId(entries.back().pid);
    }
    m.devices.publish(entries);
}

void DeviceEngine::initWorker(const QString& filterPath) {
    loadDeviceFilter(filterPath);
    m.profiles.load();
    checkDevice();
}

void DeviceEngine::startInitWorker(const QString& filterPath) {
    runTask([this, filterPath] { initWorker(filterPath); });
}

void DeviceEngine::startCheckDevice() {
    runTask([this] { checkDevice(); });
}

int DeviceEngine::checkDevice() {
    // A device already current is taken as unplugged. Stopping the poll lets a pollLoop still
    // holding m_checkMutex return, so the lock below can be taken.
    if (m.devices.curDid.load() >= 0) {
        qDebug() << "checkDevice---device is pull-out ";
        m.devices.curDid = -1;
        m.devices.stopPoll = true;
    }
    // A poll that still runs sees the stop and ends; two polls would each
    // see one button press.
    std::lock_guard<std::mutex> lock(m_checkMutex);
    // Every device that connects is synced, and curDid ends as the index of the last one that did.
    for (int n = 0; n < m.devices.size(); ++n) {
        Kestrel* k = m.devices.at(n);
        if (!k || !k->connect()) continue;
        m.devices.stopPoll = false;
        m.devices.curDid = n;
        qDebug() << "checkDevice---device is plug-in , curDid is =" << n;
        m.driver.initDriver();
        sync(m.profiles.profileId());
    }
    m_pollCount = 0;
    // With no device answering, the call returns without polling; otherwise it stays in pollLoop,
    // holding m_checkMutex, until a stop.
    if (!m.devices.testDevice()) return m.devices.curDid.load();
    if (m.announceReady) m.announceReady();
    m.devices.stopPoll = false;
    pollLoop();
    return m.devices.curDid.load();
}

void DeviceEngine::sync(std::uint8_t profile) {
    OptionBlock b{};
    // A profile without a stored block leaves the device and the mirror untouched.
    if (!m.profiles.option(profile, b)) {
        qDebug() << "sync: no profile" << profile;
        return;
    }
    using namespace option;
    // What the driver gets, as the page is then assumed to show it.
    DriverValues sent;
    sent.surround = b[kSurround];
    sent.enc = 1;
    sent.vcEnable = b[kClarity];
    sent.vcLevel = b[kClarityLevel];
    sent.vcNoise = b[kNoiseLevel];
    sent.magicEnable = b[kMagicVoice];
    sent.magicMode = b[kMagicMode];
    sent.eqEnable = b[kEqEnable];
    // The block stores each band offset by kEqOffset; the driver gets the value with that offset
    // taken off.
    for (std::size_t i = 0; i < sent.eq.size(); ++i) sent.eq[i] = b[kEqBands + i] - kEqOffset;

    // The connection is tested before each stage, so a device lost midway gets no further
    // commands.
    if (m.devices.testDevice()) {
        pushLighting(m.hid, b, 1, ColourOrder::GreenBlueRed);
        m.driver.setAaVolumeAll(1, -1, 0, 0);
        m.driver.readSpeakerVolume();
        m.driver.readMicVolume();
    } else {
        qDebug() << "sync  disConnect 1";
    }
    if (m.devices.testDevice()) {
        m.driver.setEqAll(sent.eqEnable, sent.eq);
        m.driver.adjustVoiceClarity(sent.vcEnable, sent.vcLevel, sent.vcNoise);
        m.driver.adjustSurroundHeadphone(sent.surround);
        m.driver.setEncEnable(sent.enc);
        m.driver.setMagicVoice(sent.magicEnable, sent.magicMode);
    } else {
        qDebug() << "sync  disConnect 2";
    }
    // The mirror records the sent values only when the device still answers after all stages.
    if (m.devices.testDevice())
        m_mirror.assumeSent(sent);
    else
        qDebug() << "sync  disConnect 3";
}

void DeviceEngine::pollLoop() {
    ButtonHandle button;
    // When opening fails here, or a later read fails, the poll cycle below tries again.
    if (m.devices.testDevice()) button.open(m_buttonVendorId.load(), m_buttonProductId.load());
    std::vector<std::uint8_t> report(kButtonReportBytes);
    auto stopped = [&] { return m.devices.stopPoll.load() || m.devices.curDid.load() < 0; };
    for (;;) {
        const int cycle = ++m_pollCount; // a category that is off skips its line's operands
        qCDebug(pollLines) << "while start (Hid) ..." << cycle;
        if (stopped()) break;
        m.driver.readSpeakerVolume();
        m.driver.readSpeakerVolumeLR();
        m.driver.readMicVolume();
        m.driver.readSurround();
        m.driver.readEnc();
        m.driver.readVoiceClarity();
        m.driver.readMagicVoice();
        m.driver.readEq();

        if (!button.isOpen()) button.open(m_buttonVendorId.load(), m_buttonProductId.load());
        int got = -1;
        if (button.isOpen()) {
            got = button.read(report, kButtonReadTimeoutMs);
            // A failed read closes the handle, and that cycle sleeps the full timeout below.
            if (got < 0) button.close(); // reopened next cycle
        }
        // No interface to wait on, or a read that failed at once: pace the
        // cycle as a read that ran out.
        if (!button.isOpen()) m.sleeper.sleepMs(kButtonReadTimeoutMs);
        if (stopped()) break;
        // A press goes to the page, and that cycle pushes no driver change.
        if (got == kButtonPressBytes) {
            m.page.queueCall("onHidRead", {int(report[1])});
            continue;
        }
        // When the mirror pushes nothing to the page, the cycle only logs under the poll category.
        if (!m_mirror.pushNextChange(m.driver.values(), m.page)) qCDebug(pollLines) << "run...";
    }
}

// Each of these readers first reads its values from the driver, then queues the page's handlers
// with them, the volume before the mute.
void DeviceEngine::readSpeakerVolume() {
    m.driver.readSpeakerVolume();
    const DriverValues v = m.driver.values();
    m.page.queueCall("onDriverRead_SpVolValue", {v.speakerVolume});
    m.page.queueCall("onDriverRead_SpVolMute", {v.speakerMute});
}

void DeviceEngine::readSpeakerVolumeLR() {
    m.driver.readSpeakerVolumeLR();
    const DriverValues v = m.driver.values();
    m.page.queueCall("onDriverRead_SpVolValue_LR", {v.speakerLeft, v.speakerRight});
    m.page.queueCall("onDriverRead_SpVolMute", {v.speakerMute});
}

void DeviceEngine::readMicVolume() {
    m.driver.readMicVolume();
    const DriverValues v = m.driver.values();
    m.page.queueCall("onDriverRead_MicVolValue", {v.micVolume});
    m.page.queueCall("onDriverRead_MicVolMute", {v.micMute});
}

} // namespace panel
