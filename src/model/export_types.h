#pragma once
// Value types the project stores for the export sheet; shared by the export decision, the
// export sheet and the export run. Plain values: no media code behind them.
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

enum class ExportFormat { mp4, mov, m4a, wav };

inline QString toString(ExportFormat f) {
    switch (f) {
    case ExportFormat::mp4: return QStringLiteral("mp4");
    case ExportFormat::mov: return QStringLiteral("mov");
    case ExportFormat::m4a: return QStringLiteral("m4a");
    case ExportFormat::wav: return QStringLiteral("wav");
    }
    return QStringLiteral("mp4");
}

inline std::optional<ExportFormat> exportFormatFromString(const QString& raw) {
    if (raw == u"mp4")
        return ExportFormat::mp4;
    if (raw == u"mov")
        return ExportFormat::mov;
    if (raw == u"m4a")
        return ExportFormat::m4a;
    if (raw == u"wav")
        return ExportFormat::wav;
    return std::nullopt;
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
