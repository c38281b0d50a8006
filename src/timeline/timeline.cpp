#include "timeline/timeline.h"

#include "model/project.h"
#include "timeline/timeline_accessible.h"
#include "timeline/timeline_content.h"
#include "timeline/timeline_glyphs.h"
#include "timeline/timeline_scale.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace TimelineMetrics;

namespace {

// The row icons, each at the column's left edge and centred on its row.
class Gutter : public QWidget {
public:
    explicit Gutter(QWidget* parent) : QWidget(parent) {
        setObjectName(QLatin1String(Timeline::kGutterName));
        setFixedWidth(int(kGutter));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.3);
        const double video = rowTop(false), audio = rowTop(true);
        TimelineGlyphs::draw(p, TimelineGlyphs::Symbol::film, QRectF(0, video, 20, kTrackHeight),
                             18, c);
        TimelineGlyphs::draw(p, TimelineGlyphs::Symbol::waveform,
                             QRectF(0, audio, 22, kTrackHeight), 20, c);
    }
};

} // namespace

Timeline::Timeline(Project* project, QWidget* parent) : QWidget(parent) {
    TimelineAccessibility::install();
    setObjectName(QStringLiteral("timeline"));
    setFixedHeight(kHeight);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, int(kOuterPadding), 0, 0);
    outer->setSpacing(0);

    m_gutter = new Gutter(this);
    m_gutter->setFixedHeight(int(kTotalHeight));
    outer->addWidget(m_gutter, 0, Qt::AlignTop);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QLatin1String(kScrollAreaName));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setBackgroundRole(QPalette::NoRole);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_content = new TimelineContent(project, m_scrollArea);
    m_scrollArea->setWidget(m_content);
    outer->addWidget(m_scrollArea, 1, Qt::AlignTop);
    layoutScrollArea();

    m_scrollArea->viewport()->installEventFilter(this);
    connect(m_content, &TimelineContent::relinkRequested, this, &Timeline::relinkRequested);
}

Timeline::~Timeline() = default;

Project* Timeline::project() const {
    return m_content->project();
}

void Timeline::layoutScrollArea() {
    // The content is 166 points high; the scroll bar takes the 12 empty points below it (and a
    // few of the padding when the style's bar is thicker), so nothing of the rows is covered.
    const int bar = m_scrollArea->horizontalScrollBar()->sizeHint().height();
    const int height = std::min(int(kTotalHeight) + bar, kHeight - int(kOuterPadding));
    m_scrollArea->setFixedHeight(std::max(height, int(kFrameHeight)));
}

QSize Timeline::sizeHint() const {
    return QSize(int(kGutter) + 400, kHeight);
}

QSize Timeline::minimumSizeHint() const {
    return QSize(int(kGutter) + 1, kHeight);
}

bool Timeline::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize)
        m_content->setVisibleWidth(m_scrollArea->viewport()->width());
    return QWidget::eventFilter(watched, event);
}
