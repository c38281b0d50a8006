#pragma once
// The stored placement mode of smaller video.
#include <QString>
#include <optional>

enum class SmallClipMode { proportional, fill, centerNative };

inline QString toString(SmallClipMode m) {
    switch (m) {
    case SmallClipMode::proportional: return QStringLiteral("proportional");
    case SmallClipMode::fill: return QStringLiteral("fill");
    case SmallClipMode::centerNative: return QStringLiteral("centerNative");
    }
    return QStringLiteral("proportional");
}

// Exact, case-sensitive; anything else yields none.
inline std::optional<SmallClipMode> smallClipModeFromString(const QString& raw) {
    if (raw == u"proportional")
        return SmallClipMode::proportional;
    if (raw == u"fill")
        return SmallClipMode::fill;
    if (raw == u"centerNative")
        return SmallClipMode::centerNative;
    return std::nullopt;
}
