#pragma once
// The stored placement mode of smaller video.
#include "model/enum_names.h"

#include <QString>
#include <optional>

enum class SmallClipMode { proportional, fill, centerNative };

inline constexpr EnumName<SmallClipMode> kSmallClipModeNames[] = {
    {SmallClipMode::proportional, u"proportional"},
    {SmallClipMode::fill, u"fill"},
    {SmallClipMode::centerNative, u"centerNative"},
};

inline QString toString(SmallClipMode m) {
    return enumName(kSmallClipModeNames, m, u"proportional");
}

// Exact, case-sensitive; anything else yields none.
inline std::optional<SmallClipMode> smallClipModeFromString(const QString& raw) {
    return enumFromName(kSmallClipModeNames, raw);
}
