#pragma once
// Enums written as text (project files, clipboard, containers): one table of value and name per
// use gives both directions, so a new value cannot be named one way and read back another.
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <utility>

template <typename E> using EnumName = std::pair<E, QStringView>;

// The name of `value` in the table; `fallback` for a value the table lacks.
template <typename E, std::size_t N>
QString enumName(const EnumName<E> (&names)[N], E value, QStringView fallback) {
    for (const auto& [v, name] : names)
        if (v == value)
            return name.toString();
    return fallback.toString();
}

// The value named exactly (case-sensitive) `raw`; none for any other text.
template <typename E, std::size_t N>
std::optional<E> enumFromName(const EnumName<E> (&names)[N], QStringView raw) {
    for (const auto& [v, name] : names)
        if (name == raw)
            return v;
    return std::nullopt;
}
