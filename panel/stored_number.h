#pragma once

// The one rule by which the panel takes a number from its files, shared by
// every reader and by each writer's judge of what it read: a number is the
// decimal text of a whole number within the range of the type it is read
// as (spaces around it and a leading "+" or leading zeros allowed, as Qt
// reads numbers), or a number the writer set. Anything else, a value beyond
// the type's range among them, is no number to either: never cut to fit.

#include <QVariant>

#include <cstdint>
#include <optional>

namespace panel {

// The number `stored` holds as a T; nothing when it holds none.
template <typename T> std::optional<T> storedNumber(const QVariant& stored);

extern template std::optional<int> storedNumber<int>(const QVariant&);
extern template std::optional<unsigned> storedNumber<unsigned>(const QVariant&);
extern template std::optional<std::uint8_t> storedNumber<std::uint8_t>(const QVariant&);
extern template std::optional<qulonglong> storedNumber<qulonglong>(const QVariant&);

// `storedNumber<T>(stored)`, or `fallback` when it holds none.
template <typename T> T numberOr(const QVariant& stored, T fallback) {
    return storedNumber<T>(stored).value_or(fallback);
}

} // namespace panel
