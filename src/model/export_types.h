#pragma once
// Value types the project stores for the export sheet; shared by the export decision, the
// export sheet and the export run. Plain values: no media code behind them.
#include "model/enum_names.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

enum class ExportFormat { mp4, mov, m4a, wav };

// The container's name, which is also the file extension.
inline constexpr EnumName<ExportFormat> kExportFormatNames[] = {
    {ExportFormat::mp4, u"mp4"},
    {ExportFormat::mov, u"mov"},
    {ExportFormat::m4a, u"m4a"},
    {ExportFormat::wav, u"wav"},
};

inline QString toString(ExportFormat f) {
    return enumName(kExportFormatNames, f, u"mp4");
}

inline std::optional<ExportFormat> exportFormatFromString(const QString& raw) {
    return enumFromName(kExportFormatNames, raw);
}

// What the export sheet returns: the trimmed, non-empty file name and the container.
struct ExportSheetResult {
    QString filename;
    ExportFormat format = ExportFormat::mp4;
    bool operator==(const ExportSheetResult&) const = default;
};

// What the export sheet is opened with. Identity is `id` alone: two states with the same id
// are equal whatever their other fields.
struct ExportSheetState {
    QUuid id;
    QString suggestedFilename;
    QString statusLine;
    QList<ExportFormat> availableFormats;
    ExportFormat initialFormat = ExportFormat::mp4;

    bool operator==(const ExportSheetState& other) const { return id == other.id; }
    bool operator!=(const ExportSheetState& other) const { return id != other.id; }
};
