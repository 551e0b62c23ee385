/*
 * Holds each profile's option and matrix block, the macro blocks, a time stamp and the current
 * profile in memory under one mutex, and mirrors them to an INI file. load fills memory from the
 * file. The plain setters change memory only, while saveProfileBlocks, the edit functions,
 * storeTimeFlag and saveProfileId write their keys through write. write runs rewriteDataFile with
 * profileFault as its check. After setting its keys it replaces every value eachFault still finds
 * faulty with what memory holds, so each rewrite leaves a file that load can read whole.
 */
#include "panel/profile_store.h"

#include "panel/data_file.h"
#include "panel/factory_profile.h"
#include "panel/regular_file.h"
#include "panel/stored_number.h"

#include <QDebug>

#include <QVariantList>

#include <algorithm>

namespace panel {

namespace {

// Each entry's low byte; an entry that is no unsigned number reads as 0.
template <std::size_t N>
void readList(const QSettings& file, const QString& key, std::array<std::uint8_t, N>& block) {
    // A missing or shorter list leaves the block's trailing bytes as they were; an entry of 300 is
    // kept as its low byte, 44.
    const QVariantList list = file.value(key).toList();
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(list.size()), N);
    for (std::size_t i = 0; i < n; ++i)
        block[i] = static_cast<std::uint8_t>(numberOr<unsigned>(list[static_cast<int>(i)], 0));
}

template <std::size_t N> QVariantList toList(const std::array<std::uint8_t, N>& block) {
    QVariantList list;
    // Bytes are appended as ints so the stored list holds numbers, not characters.
    for (std::uint8_t b : block) list.append(int(b));
    return list;
}

template <typename Blocks, typename Block>
bool copyOut(const Blocks& blocks, unsigned index, Block& out) {
    // index is unsigned, so this single check bounds both ends.
    if (index >= blocks.size()) return false;
    out = blocks[index];
    return true;
}

template <typename Blocks, typename Block>
bool copyIn(Blocks& blocks, unsigned index, const Block& block) {
    if (index >= blocks.size()) return false;
    blocks[index] = block;
    return true;
}

// key("macro", 12) gives "macro/12", the form heldValue parses back.
QString key(const char* group, unsigned index) { return QString("%1/%2").arg(group).arg(index); }

bool isNumber(const QVariant& v) { return storedNumber<unsigned>(v).has_value(); }
bool isByte(const QVariant& v) { return storedNumber<std::uint8_t>(v).has_value(); }

// The writer stores every block whole, as a list of its bytes, and the time
// stamp and profile as numbers.
QString listFault(const QVariant& v, const QString& name, int size) {
    // The tests run in order: the value must be a list, each entry an unsigned number, exactly
    // size entries, each at most 255. The first test that fails decides the message; empty means
    // no fault.
    bool ok = v.userType() == QMetaType::QStringList || v.userType() == QMetaType::QVariantList;
    for (const QVariant& entry : v.toList()) ok = ok && isNumber(entry);
    if (!ok) return name + " is not a list of numbers";
    const QVariantList list = v.toList();
    if (list.size() != size)
        return QString("%1 holds %2 numbers, not %3").arg(name).arg(list.size()).arg(size);
    if (!std::all_of(list.begin(), list.end(), isByte)) return name + " holds a number beyond 255";
    return {};
}

struct Blocks {
    const char* group;
    unsigned count;
    int size;
};
// Six option and six matrix blocks of 256 bytes and 35 macro blocks of 192 bytes: the keys
// eachFault walks and load reads.
constexpr Blocks kBlocks[] = {{"option", kProfiles, int(OptionBlock{}.size())},
                              {"matrix", kProfiles, int(MatrixBlock{}.size())},
                              {"macro", kMacroSlots, int(MacroBlock{}.size())}};
constexpr const char* kTimeFlag = "common/timeFlag";
constexpr const char* kCurProfile = "common/curProfile";

// Calls `found(key, fault)` for each value the reader cannot take as the
// writer stores it.
template <typename Found> void eachFault(const QSettings& file, const Found& found) {
    for (const Blocks& b : kBlocks)
        for (unsigned i = 0; i < b.count; ++i) {
            const QString name = key(b.group, i);
            const QVariant v = file.value(name);
            // A missing block is no fault; load then leaves that block as it was.
            const QString fault = v.isValid() ? listFault(v, name, b.size) : QString();
            if (!fault.isEmpty()) found(name, fault);
        }
    const QVariant time = file.value(kTimeFlag);
    if (time.isValid() && !storedNumber<qulonglong>(time))
        found(kTimeFlag, QString(kTimeFlag) + " is not a number");
    const QVariant profile = file.value(kCurProfile);
    // Both a non-number and a profile of 6 or more are faults, matching load, which replaces
    // either with 1.
    const std::optional<unsigned> id = storedNumber<unsigned>(profile);
    if (profile.isValid() && !id)
        found(kCurProfile, QString(kCurProfile) + " is not a number");
    else if (id && *id >= kProfiles)
        found(kCurProfile, "common/curProfile is not one of the profiles");
}

QString profileFault(QSettings& file) {
    // Only the first fault is kept; empty means the file need not be kept as damaged.
    QString first;
    eachFault(file, [&](const QString&, const QString& fault) {
        if (first.isEmpty()) first = fault;
    });
    return first;
}

} // namespace

ProfileStore::ProfileStore(const QString& path) : m_path(path) {
    // Every profile starts with the factory option block, so one missing from the file keeps it.
    m_options.fill(factoryOptionBlock());
    mayOpenDataFile(path);
}

void ProfileStore::load() {
    // A path that is neither a regular file nor missing is not read at all.
    if (!mayOpenDataFile(m_path)) return;
    // The file is read before the lock is taken, so the lock covers only the copy into memory.
    const DataFileRead read(m_path);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (read.unreadable()) {
        qWarning().noquote() << QString("%1: the profiles are kept as they are").arg(m_path);
        return;
    }
    QSettings& file = read.settings();
    // The fault check comes before reading, but reading goes on anyway: entries that are not
    // numbers come in as 0, and missing ones leave their bytes as they were.
    const bool damaged = !read.fault(profileFault).isEmpty();
    for (unsigned p = 0; p < kProfiles; ++p) {
        readList(file, key("option", p), m_options[p]);
        readList(file, key("matrix", p), m_matrices[p]);
    }
    for (unsigned m = 0; m < kMacroSlots; ++m) readList(file, key("macro", m), m_macros[m]);
    m_timeFlag = static_cast<std::int64_t>(numberOr<qulonglong>(file.value(kTimeFlag), 0));
    // A profile the panel does not have keeps the first of the page's profiles.
    const unsigned stored = numberOr<unsigned>(file.value(kCurProfile), 1);
    // A stored 6 or more is replaced by 1, the same as a missing one.
    m_profileId = stored < kProfiles ? std::uint8_t(stored) : 1;
    // A damaged file is rewritten at once from memory, so later single-key writes start from a
    // file without faults.
    if (damaged) writeAll();
}

void ProfileStore::writeAll() {
    write([&](QSettings& file) {
        for (unsigned p = 0; p < kProfiles; ++p) {
            file.setValue(key("option", p), toList(m_options[p]));
            file.setValue(key("matrix", p), toList(m_matrices[p]));
        }
        for (unsigned m = 0; m < kMacroSlots; ++m)
            file.setValue(key("macro", m), toList(m_macros[m]));
        file.setValue("common/timeFlag", static_cast<qulonglong>(m_timeFlag));
        file.setValue("common/curProfile", int(m_profileId));
    });
}

template <typename Set> bool ProfileStore::write(const Set& set) {
    // set runs first, then eachFault checks the file as set left it, and any faulty key set did
    // not touch is overwritten from memory.
    return rewriteDataFile(m_path, profileFault, [&](QSettings& file) {
        set(file);
        // What the file held that the store could not take is written as the
        // store holds it, as a load would.
        eachFault(file, [&](const QString& name, const QString&) {
            file.setValue(name, heldValue(name));
        });
    });
}

QVariant ProfileStore::heldValue(const QString& name) const {
    if (name == kTimeFlag) return static_cast<qulonglong>(m_timeFlag);
    if (name == kCurProfile) return int(m_profileId);
    // For "macro/12" the section after the slash is "12", so index 12. The names come from
    // eachFault, so each index is within its group's count.
    const unsigned index = name.section('/', 1).toUInt();
    if (name.startsWith("option/")) return toList(m_options[index]);
    if (name.startsWith("matrix/")) return toList(m_matrices[index]);
    // Any other name is a macro key; only option, matrix and macro names reach this line.
    return toList(m_macros[index]);
}

bool ProfileStore::saveProfileBlocks(unsigned profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked under the lock; a refused profile writes nothing.
    if (profile >= kProfiles) return false;
    return write([&](QSettings& file) {
        file.setValue(key("option", profile), toList(m_options[profile]));
        file.setValue(key("matrix", profile), toList(m_matrices[profile]));
    });
}

template <typename Blocks, typename Edit>
bool ProfileStore::edit(Blocks& blocks, const char* group, unsigned index, const Edit& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= blocks.size()) return false;
    // The change and its write happen within one hold of the lock, so no other access sees the
    // block between them.
    change(blocks[index]);
    write([&](QSettings& file) { file.setValue(key(group, index), toList(blocks[index])); });
    // True even when the write fails; the block stays changed in memory.
    return true;
}

bool ProfileStore::editOption(unsigned profile, const std::function<void(OptionBlock&)>& change) {
    return edit(m_options, "option", profile, change);
}

bool ProfileStore::editMatrix(unsigned profile, const std::function<void(MatrixBlock&)>& change) {
    return edit(m_matrices, "matrix", profile, change);
}

bool ProfileStore::editMacro(unsigned slot, const std::function<void(MacroBlock&)>& change) {
    return edit(m_macros, "macro", slot, change);
}

bool ProfileStore::restoreDefaultProfile(const QString& backupPath) {
    // A backup that is not found changes nothing in memory or on file.
    const DataFileRead backup(backupPath);
    if (!backup.found()) return false;
    {
        // The lock is released before saveProfileBlocks, which takes the same non-recursive mutex
        // itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        readList(backup.settings(), key("option", 0), m_options[0]);
        readList(backup.settings(), key("matrix", 0), m_matrices[0]);
    }
    return saveProfileBlocks(0);
}

void ProfileStore::storeTimeFlag(std::int64_t secondsSince1970) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeFlag = secondsSince1970;
    // Memory changes even if the write fails, and the write's result is not returned.
    write([&](QSettings& file) {
        file.setValue("common/timeFlag", static_cast<qulonglong>(secondsSince1970));
    });
}

bool ProfileStore::option(unsigned profile, OptionBlock& out) const {
    // Copied out under the lock, so callers on other threads always get a whole block.
    return locked([&] { return copyOut(m_options, profile, out); });
}

bool ProfileStore::setOption(unsigned profile, const OptionBlock& block) {
    // Memory only; nothing reaches the file until a save or an edit writes this key.
    return locked([&] { return copyIn(m_options, profile, block); });
}

bool ProfileStore::matrix(unsigned profile, MatrixBlock& out) const {
    return locked([&] { return copyOut(m_matrices, profile, out); });
}

bool ProfileStore::setMatrix(unsigned profile, const MatrixBlock& block) {
    return locked([&] { return copyIn(m_matrices, profile, block); });
}

bool ProfileStore::macro(unsigned slot, MacroBlock& out) const {
    return locked([&] { return copyOut(m_macros, slot, out); });
}

bool ProfileStore::setMacro(unsigned slot, const MacroBlock& block) {
    return locked([&] { return copyIn(m_macros, slot, block); });
}

std::int64_t ProfileStore::timeFlag() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeFlag;
}

std::uint8_t ProfileStore::profileId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profileId;
}

bool ProfileStore::setProfileId(std::uint8_t profile) {
    // Checked before the lock; a refused id leaves the current one unchanged.
    if (profile >= kProfiles) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profileId = profile;
    return true;
}

void ProfileStore::saveProfileId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Writes only the current profile key, plus any faulty keys that write replaces.
    write([&](QSettings& file) { file.setValue("common/curProfile", int(m_profileId)); });
}

} // namespace panel
