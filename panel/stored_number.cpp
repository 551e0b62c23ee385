/*
 * Reads a whole number of type T from a QVariant: a string is parsed as decimal text, an integer
 * variant is taken directly, and any other type holds no number. wideNumber first reads a 64-bit
 * value of T's signedness, refusing a sign mismatch, and storedNumber then checks it against T's
 * range rather than narrowing it.
 */
#include "panel/stored_number.h"

#include <QString>

#include <limits>
#include <type_traits>

namespace panel {

namespace {

// The value as a signed or an unsigned 64-bit number, whichever T is.
template <typename Wide> std::optional<Wide> wideNumber(const QVariant& stored) {
    constexpr bool isSigned = std::is_signed_v<Wide>;
    bool ok = false;
    Wide n = 0;
    switch (stored.userType()) {
    case QMetaType::QString:
        n = isSigned ? Wide(stored.toString().toLongLong(&ok))
                     : Wide(stored.toString().toULongLong(&ok));
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        // A negative int read as unsigned is refused; -1 would otherwise wrap to 2^64-1.
        ok = isSigned || stored.toLongLong() >= 0;
        n = Wide(stored.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // An unsigned value above qlonglong's maximum has no signed 64-bit form.
        ok = !isSigned || stored.toULongLong() <= qulonglong(std::numeric_limits<qlonglong>::max());
        n = Wide(stored.toULongLong());
        break;
    default:
        break;
    }
    if (!ok) return std::nullopt;
    return n;
}

} // namespace

template <typename T> std::optional<T> storedNumber(const QVariant& stored) {
    using Wide = std::conditional_t<std::is_signed_v<T>, qlonglong, qulonglong>;
    const std::optional<Wide> n = wideNumber<Wide>(stored);
    // For example, storedNumber<std::uint8_t> of "300" reads 300, which exceeds 255, so nothing is
    // returned.
    if (!n || *n > Wide(std::numeric_limits<T>::max())) return std::nullopt;
    if constexpr (std::is_signed_v<T>)
        if (*n < Wide(std::numeric_limits<T>::min())) return std::nullopt;
    return T(*n);
}

// These instantiations back the header's extern declarations; any other T has no definition to
// link against.
template std::optional<int> storedNumber<int>(const QVariant&);
template std::optional<unsigned> storedNumber<unsigned>(const QVariant&);
template std::optional<std::uint8_t> storedNumber<std::uint8_t>(const QVariant&);
template std::optional<qulonglong> storedNumber<qulonglong>(const QVariant&);

} // namespace panel
