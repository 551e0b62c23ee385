/*
 * Keeps the pointer speed, wheel lines, double-click time and mouse triple in an INI file, and
 * maps the settings block's one-byte codes onto them. Every access to the file holds the mutex.
 * Setters go through store, which rewrites the file with pointerFault as its check. Getters go
 * through value, which opens a fresh read each call. Values these readers cannot take read as
 * missing and are removed on the next write, so the file comes to hold what was read.
 */
#include "panel/pointer_settings.h"

#include "panel/data_file.h"
#include "panel/regular_file.h"
#include "panel/stored_number.h"

#include <QDebug>
#include <QVariantList>

#include <optional>

namespace panel {

namespace {

// The range setSpeed accepts. setCursorSpeed's codes 1 to 10 give 2 to 20; code 11 gives 22, which
// is refused.
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 20;
// Double-click codes count down from 900 ms in steps of 70: code 5 gives 550 ms, and (900 - 550) /
// 70 turns it back into 5.
constexpr unsigned kLongestDoubleClickMs = 900;
constexpr unsigned kDoubleClickStepMs = 70;

constexpr const char* kNumberKeys[] = {"pointer/speed", "pointer/wheelLines",
                                       "pointer/doubleClickMs"};

// The stored mouse settings; the defaults when none are stored, nothing when
// they are not three whole numbers.
std::optional<MouseTriple> mouseFrom(const QVariant& stored) {
    // A missing key is not a fault; the defaults 6, 10 and 1 come from MouseTriple's initializers.
    if (!stored.isValid()) return MouseTriple{};
    const QVariantList list = stored.toList();
    if (list.size() != 3) return std::nullopt;
    int n[3] = {};
    for (int i = 0; i < 3; ++i) {
        // One entry that cannot be read as an int refuses the whole triple.
        const std::optional<int> entry = storedNumber<int>(list[i]);
        if (!entry) return std::nullopt;
        n[i] = *entry;
    }
    return MouseTriple{n[0], n[1], n[2]};
}

// Calls `found(key, fault)` for each value these settings could not take as
// stored: they read it as missing.
template <typename Found> void eachFault(const QSettings& file, const Found& found) {
    // Only keys present in the file are checked; a missing number is no fault, since the getters
    // then use their fallbacks.
    for (const char* key : kNumberKeys) {
        const QVariant v = file.value(key);
        if (v.isValid() && !storedNumber<unsigned>(v))
            found(key, QString(key) + " is not a number");
    }
    if (!mouseFrom(file.value("pointer/mouse")))
        found("pointer/mouse", "pointer/mouse is not three numbers");
}

QString pointerFault(QSettings& file) {
    // Only the first fault is kept; empty means the file holds nothing these readers refuse.
    QString first;
    eachFault(file, [&](const QString&, const QString& fault) {
        if (first.isEmpty()) first = fault;
    });
    return first;
}

} // namespace

IniPointerSettings::IniPointerSettings(const QString& path) : m_path(path) {
    // Called for its check of the path; the result is not kept, and each later read and write
    // opens the file again.
    mayOpenDataFile(path);
}

bool IniPointerSettings::store(const QString& key, const QVariant& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return rewriteDataFile(m_path, pointerFault, [&](QSettings& file) {
        // What could not be read goes, as it was read: the default.
        eachFault(file, [&](const QString& name, const QString&) { file.remove(name); });
        file.setValue(key, value);
    });
}

std::optional<QVariant> IniPointerSettings::value(const QString& key,
                                                  const QVariant& fallback) const {
    const DataFileRead read(m_path);
    // Unlike a missing key, this makes every getter fail. value takes no lock, so its callers hold
    // m_mutex.
    if (read.unreadable()) return std::nullopt;
    return read.settings().value(key, fallback);
}

bool IniPointerSettings::setSpeed(int speed) {
    // Checked before store, so an out-of-range speed touches neither the lock nor the file.
    if (speed < kMinSpeed || speed > kMaxSpeed) return false;
    return store("pointer/speed", speed);
}

bool IniPointerSettings::speed(int& out) const {
    unsigned v = 0;
    if (!readNumber("pointer/speed", 10, v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool IniPointerSettings::setWheelLines(unsigned lines) {
    return store("pointer/wheelLines", lines);
}

bool IniPointerSettings::wheelLines(unsigned& out) const {
    return readNumber("pointer/wheelLines", 3, out);
}

bool IniPointerSettings::readNumber(const QString& key, unsigned fallback, unsigned& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<QVariant> stored = value(key, fallback);
    // A stored value that is not an unsigned number fails like an unreadable file, and out stays
    // untouched.
    const std::optional<unsigned> v = stored ? storedNumber<unsigned>(*stored) : std::nullopt;
    if (!v) return false;
    out = *v;
    return true;
}

bool IniPointerSettings::setDoubleClickMs(unsigned ms) {
    return store("pointer/doubleClickMs", ms);
}

unsigned IniPointerSettings::doubleClickMs() const {
    // A stored time that is not a number, or a file that cannot be read
    // (named in a warning), reads as none stored.
    unsigned ms = 500;
    // ms is both fallback and out: a missing key yields 500, and a failed read leaves it at 500.
    readNumber("pointer/doubleClickMs", ms, ms);
    return ms;
}

bool IniPointerSettings::setMouse(const MouseTriple& mouse) {
    return store("pointer/mouse",
                 QVariantList{mouse.threshold1, mouse.threshold2, mouse.acceleration});
}

bool IniPointerSettings::mouse(MouseTriple& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<QVariant> read = value("pointer/mouse");
    const std::optional<MouseTriple> stored = read ? mouseFrom(*read) : std::nullopt;
    if (stored) out = *stored;
    return stored.has_value();
}

bool setCursorSpeed(IPointerSettings& pointer, std::uint8_t code) {
    // Code 0 gives 1, the lowest speed setSpeed takes; code 5 gives 10.
    const int speed = code == 0 ? 1 : 2 * code;
    if (pointer.setSpeed(speed)) return true;
    qDebug() << "setCursorSpeed Failed";
    return false;
}

std::uint8_t getCursorSpeed(const IPointerSettings& pointer) {
    int speed = 0;
    // Integer halving: speed 7 gives 3. The failure value 5 matches the default speed 10.
    if (pointer.speed(speed)) return static_cast<std::uint8_t>(speed / 2);
    qDebug() << "getCursorSpeed Failed";
    return 5;
}

bool setVerticalScrollLines(IPointerSettings& pointer, std::uint8_t code) {
    // 1u makes the sum unsigned, so code 255 stores 256 lines rather than wrapping.
    if (pointer.setWheelLines(code + 1u)) return true;
    qDebug() << "setVerticalScrollLines Failed";
    return false;
}

std::uint8_t getVerticalScrollLines(const IPointerSettings& pointer) {
    unsigned lines = 0;
    if (!pointer.wheelLines(lines)) {
        qDebug() << "getVerticalScrollLines Failed";
        return 2;
    }
    // 3 lines give code 2; more than 10 lines are capped, so 11 and 40 both read as 10.
    if (lines == 0) return 0;
    if (lines > 10) return 10;
    return static_cast<std::uint8_t>(lines - 1);
}

bool setDoubleClickSpeed(IPointerSettings& pointer, std::uint8_t code) {
    const unsigned step = kDoubleClickStepMs * code;
    // Keeps the unsigned subtraction from wrapping: code 13 gives a step of 910 and so 0 ms.
    const unsigned ms = step > kLongestDoubleClickMs ? 0 : kLongestDoubleClickMs - step;
    if (pointer.setDoubleClickMs(ms)) return true;
    qDebug() << "setDoubleClickSpeed Failed";
    return false;
}

std::uint8_t getDoubleClickSpeed(const IPointerSettings& pointer) {
    const unsigned ms = pointer.doubleClickMs();
    if (ms > kLongestDoubleClickMs) return 0;
    return static_cast<std::uint8_t>((kLongestDoubleClickMs - ms) / kDoubleClickStepMs);
}

bool setAcceleration(IPointerSettings& pointer, bool on) {
    // Read first so the two thresholds keep their stored values; a failed read writes nothing.
    MouseTriple m;
    if (pointer.mouse(m)) {
        m.acceleration = on ? 1 : 0;
        if (pointer.setMouse(m)) return true;
    }
    qDebug() << "setAcceleration Failed";
    return false;
}

bool getAcceleration(const IPointerSettings& pointer) {
    MouseTriple m;
    if (pointer.mouse(m)) return m.acceleration != 0;
    qDebug() << "getAcceleration Failed";
    return false;
}

} // namespace panel
