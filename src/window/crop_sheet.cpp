/*
 * Builds the crop dialog and keeps it in step with the project. Each change of the clips runs one
 * refresh, which asks the project for its largest video size and from that picks the subtitle, the
 * note or the edge editor, and the size the editor works with. The edge editor is created at the
 * first refresh that finds a video and from then on is shown or hidden, never rebuilt.
 */
#include "window/crop_sheet.h"

#include "model/project.h"
#include "platform/localization.h"
#include "window/crop_inset_cross.h"
#include "window/prominent_button.h"
#include "window/sheet_glyphs.h"
#include "window/sheet_header.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* captionLabel(const QString& text, QWidget* parent, int pixelSize = 11) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A whole number of pixels for the subtitle: truncated, and 0 for a size no clip can have.
qlonglong truncatedPixels(double v) {
    const double t = std::trunc(v);
    // The range is tested before the cast, because converting a double outside qlonglong's range
    // is undefined. 1919.6 gives 1919; NaN, infinity and -2 give 0.
    return std::isfinite(t) && t >= 0 && t < 9.0e18 ? qlonglong(t) : 0;
}

} // namespace

ProjectSettingsSheet::ProjectSettingsSheet(Project& project, std::function<void()> onClose,
                                           QWidget* parent)
    : ClosingSheet(std::move(onClose), parent), m_project(&project) {
    setObjectName(QStringLiteral("cropSheet"));
    setWindowTitle(L(QStringLiteral("Crop")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(480);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->addWidget(
        makeSheetHeader(SheetGlyph::crop, L(QStringLiteral("Crop")), QString(), this, &m_subtitle));

    // The grouped section: the editor, or the note that there is nothing to crop.
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("cropSection"));
    frame->setFrameShape(QFrame::StyledPanel);
    m_section = frame;
    auto* section = new QVBoxLayout(m_section);
    section->setContentsMargins(12, 8, 12, 8);
    m_noVideo = new QWidget(m_section);
    m_noVideo->setObjectName(QStringLiteral("noVideoNote"));
    auto* noVideo = new QHBoxLayout(m_noVideo);
    noVideo->setContentsMargins(0, 0, 0, 0);
    noVideo->setSpacing(6);
    auto* film = new GlyphLabel(SheetGlyph::film, 14, m_noVideo);
    film->setGlyphColor(palette().color(QPalette::PlaceholderText));
    noVideo->addWidget(film);
    noVideo->addWidget(
        captionLabel(L(QStringLiteral("Add a video clip to access crop settings.")), m_noVideo, 12),
        1);
    section->addWidget(m_noVideo);
    stack->addWidget(m_section);

    // Holds only the caption. The edge fields go into the section above it, and refresh() shows or
    // hides both together.
    m_editor = new QWidget(this);
    auto* editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(6);
    editor->addWidget(captionLabel(L(QStringLiteral("Pixels trimmed from each edge of the output "
                                                    "frame. Lock to keep all four edges equal.")),
                                   m_editor));
    stack->addWidget(m_editor);

    auto* note = new QHBoxLayout;
    note->setContentsMargins(0, 4, 0, 0);
    note->setSpacing(6);
    auto* info = new GlyphLabel(SheetGlyph::info, 12, this);
    info->setGlyphColor(palette().color(QPalette::PlaceholderText));
    note->addWidget(info);
    note->addWidget(captionLabel(L(QStringLiteral("Crop applies only on export.")), this), 1);
    stack->addLayout(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_done = new QPushButton(L(QStringLiteral("Done")), this);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setDefault(true);
    makeProminent(m_done);
    buttons->addWidget(m_done);
    stack->addLayout(buttons);
    connect(m_done, &QPushButton::clicked, this, &ProjectSettingsSheet::accept);

    // The largest video size follows the clips.
    connect(&project, &Project::clipsChanged, this, &ProjectSettingsSheet::refresh);
    // Has to stay last: refresh() uses the subtitle, the section, the note and the editor without
    // testing them for null.
    refresh();
}

ProjectSettingsSheet::~ProjectSettingsSheet() = default;

bool ProjectSettingsSheet::cropLocked() const {
    // False until a first video has created the edge editor. It also reads a hidden editor, so a
    // lock set earlier still counts while the project has no video.
    return m_cross && m_cross->isLocked();
}

CropInsetCross* ProjectSettingsSheet::cross() const {
    // isHidden() looks at the widget's own flag, so the editor is returned even before the sheet
    // is on screen, when isVisible() would still be false.
    return m_cross && !m_cross->isHidden() ? m_cross : nullptr;
}

void ProjectSettingsSheet::refresh() {
    // m_project turns null when the project is destroyed; a refresh then takes the same path as
    // for a project without video.
    const std::optional<QSizeF> largest =
        m_project ? m_project->largestVideoSize() : std::optional<QSizeF>();
    if (largest) {
        m_subtitle->setText(
            L(QStringLiteral("Output frame: %lld × %lld px"),
              {truncatedPixels(largest->width()), truncatedPixels(largest->height())}, ""));
        if (!m_cross) {
            // Made once: the lock lives as long as the sheet, whatever the clips do.
            m_cross =
                new CropInsetCross(*m_project, *largest, CropInsetCross::kMaxFraction, m_section);
            m_section->layout()->addWidget(m_cross);
        }
        m_cross->setLargestSize(*largest);
    } else {
        m_subtitle->setText(L(QStringLiteral("No video in project")));
    }
    if (m_cross)
        m_cross->setVisible(largest.has_value());
    // A hidden widget takes no room in a Qt layout, so the section closes around the note or the
    // edge editor, whichever is shown.
    m_noVideo->setVisible(!largest);
    m_editor->setVisible(largest.has_value());
}
