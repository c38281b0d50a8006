#pragma once
// Exporter: writes one composition to one file with the media layer's export session,
// reports progress every 200 ms while the session works, and turns the session's outcome
// into a return or a thrown error.
//
// Two runs: runExport (a preset, passthrough or re-encode, and an optional translating video
// composition) and runCropExport (a re-encode whose frames the crop compositor draws, with
// its own copy of the crop geometry). Both write the container the destination's extension
// names. The export run of the project is their only caller; it always passes a temporary
// file and moves it into place afterwards.
//
// Thread-safety: the *Now functions block and run on the calling (background) thread; the
// others run them on the thread pool and return a future that rethrows their error. The
// progress callback is called from background threads. A failed run leaves whatever was
// written at the destination.
#include "av/composition.h"
#include "av/export_session.h"
#include "media/composition_builder.h"
#include "media/crop_compositor.h"
#include "platform/error.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(exportLog)

namespace Exporter {

// The export path's failures, with their user-facing description.
class ExportError : public QuenError {
public:
    enum class Kind { underlying, unknown, noClips, sessionInitFailed };

    // Another error, described by its own (already localized) description.
    static ExportError underlying(const QString& description) {
        return {Kind::underlying, description};
    }
    // A text shown as it is, not looked up.
    static ExportError unknown(const QString& text) { return {Kind::unknown, text}; }
    static ExportError noClips();
    static ExportError sessionInitFailed();

    Kind kind() const { return m_kind; }
    const QString& errorDescription() const { return message(); }

    void raise() const override { throw *this; }
    ExportError* clone() const override { return new ExportError(*this); }

private:
    ExportError(Kind kind, const QString& description) : QuenError(description), m_kind(kind) {}
    Kind m_kind;
};

// Called with (fraction 0...1, message) from background threads.
using ProgressCallback = std::function<void(double fraction, const QString& message)>;

// Preset names.
inline const QString kPresetPassthrough = QStringLiteral("passthrough");
inline const QString kPresetHighestQuality = QStringLiteral("highestQuality");

// The file type for the URL's extension, compared lower-cased: mov, m4a, wav, mp3; anything
// else (also none) is MPEG-4.
av::FileType guessOutputType(const QUrl& url);

// The crop geometry of a run: render size rounded half away from zero, offsets not rounded.
CropSettings cropSettingsFor(const CompositionBuilder::VideoSettings& settings);

// The progress text for a session progress p: "Finalizing…" at 1, else "Exporting N%".
QString progressMessage(float p);

void runExportNow(const av::Composition& composition,
                  const std::optional<av::VideoComposition>& videoComposition,
                  const QString& preset, const QUrl& destination, const ProgressCallback& progress);
void runCropExportNow(const av::Composition& composition,
                      const CompositionBuilder::VideoSettings& settings, const QUrl& destination,
                      const ProgressCallback& progress);

QFuture<void> runExport(av::Composition composition,
                        std::optional<av::VideoComposition> videoComposition, QString preset,
                        QUrl destination, ProgressCallback progress);
QFuture<void> runCropExport(av::Composition composition, CompositionBuilder::VideoSettings settings,
                            QUrl destination, ProgressCallback progress);

} // namespace Exporter
