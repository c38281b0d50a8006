/*
 * Stacks up to four child widgets over a black fill and shows or hides them by the project's
 * state. Project signals and setLayer both end in updateLayers, which asks wantsLayer about each
 * filled slot, so visibility is worked out afresh and no flag can go stale. The slots are plain
 * pointers: take a widget out through setLayer, which also deletes it, rather than deleting it
 * elsewhere.
 */
#include "window/preview_area.h"

#include "model/project.h"
#include "platform/localization.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

PreviewArea::PreviewArea(Project& project, QWidget* parent) : QWidget(parent), m_project(&project) {
    setObjectName(QStringLiteral("previewArea"));
    // Qt does not clear the background with this attribute, so paintEvent must cover the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    for (auto signal :
         {&Project::clipsChanged, &Project::playheadGlobalChanged, &Project::cropInsetTopChanged,
          &Project::cropInsetLeadingChanged, &Project::cropInsetTrailingChanged,
          &Project::cropInsetBottomChanged, &Project::trimReadoutChanged})
        connect(&project, signal, this, &PreviewArea::updateLayers);
}

PreviewArea::~PreviewArea() = default;

void PreviewArea::setLayer(Layer which, QWidget* widget) {
    QWidget*& slot = m_layers[size_t(which)];
    // Without this return, setting the same widget again would delete it and then use it.
    if (slot == widget)
        return;
    delete slot;
    slot = widget;
    if (widget) {
        widget->setParent(this);
        widget->setGeometry(rect());
    }
    // Keep the stacking order of the layers whatever order they were set in.
    for (QWidget* w : m_layers)
        if (w)
            w->raise();
    // setParent hides the widget, so its visibility has to be set again here.
    updateLayers();
}

bool PreviewArea::wantsLayer(Layer which) const {
    // Once the project is gone, no layer is wanted, the preview included.
    if (!m_project)
        return false;
    const Project& p = *m_project;
    switch (which) {
    case Layer::preview:
        return true;
    case Layer::audioPreview:
        // While a video edge is trimmed the preview shows the frame at that edge: the audio
        // around the playhead would only cover it.
        if (p.trimReadout() && p.trimReadout()->hasVideo)
            return false;
        return !p.videoAtPlayhead() && !p.clips().isEmpty();
    case Layer::cropOverlay:
        return p.hasCrop() && p.largestVideoSize().has_value();
    case Layer::emptyState:
        return p.clips().isEmpty();
    }
    return false;
}

void PreviewArea::updateLayers() {
    // The slot index is the enum value, so a new Layer also needs a larger array.
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (QWidget* w = m_layers[i])
            w->setVisible(wantsLayer(Layer(i)));
}

void PreviewArea::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

void PreviewArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QWidget* w : m_layers)
        if (w)
            w->setGeometry(rect());
}

QMenu* PreviewArea::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (!m_project || !m_project->videoAtPlayhead())
        return menu;
    // A guarded copy: choosing Crop after the project is destroyed does nothing.
    QPointer<Project> project = m_project;
    menu->addAction(L(QStringLiteral("Copy Current Frame")), this, [this] {
        if (m_copyFrame)
            m_copyFrame();
    });
    menu->addSeparator();
    menu->addAction(L(QStringLiteral("Crop…")), this, [project] {
        if (project)
            project->setShowCropSheet(true);
    });
    return menu;
}

void PreviewArea::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    if (!menu->isEmpty())
        menu->exec(event->globalPos());
    delete menu;
}
