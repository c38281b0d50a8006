#include "window/preview_view.h"

#include <QCoroFuture>
#include <QPainter>

#include <cmath>

namespace {

// Rounding of the two times must not turn a drift of exactly 0.05 s into a seek.
constexpr double kDriftSeconds = 0.05 + 1e-9;
// A trim-preview player reads its file as far as it goes; past the end it holds the last
// picture. Its length only bounds seeks.
constexpr int64_t kTrimPreviewTicks = int64_t(24) * 3600 * av::kTimescale;

} // namespace

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(false);
}

PreviewView::~PreviewView() {
    tearDownObservers();
}

QRectF PreviewView::aspectFitRect(const QRectF& r, std::optional<double> aspect) {
    if (!aspect || !std::isfinite(*aspect) || *aspect <= 0 || r.width() <= 0 || r.height() <= 0)
        return r;
    const double a = *aspect;
    if (r.width() / r.height() < a) {
        const double height = r.width() / a;
        return QRectF(r.x(), r.y() + (r.height() - height) * 0.5, r.width(), height);
    }
    const double width = a * r.height();
    return QRectF(r.x() + (r.width() - width) * 0.5, r.y(), width, r.height());
}

void PreviewView::updateView(const PreviewInputs& in) {
    // 1. The callbacks, on every update.
    m_onTimeUpdate = in.onTimeUpdate ? in.onTimeUpdate : [](double) {};
    m_onPlaybackEnded = in.onPlaybackEnded ? in.onPlaybackEnded : [] {};
    m_onPlayerReady = in.onPlayerReady;

    [&] {
        // 2. Trim preview first: nothing else follows the project while an edge is dragged.
        if (in.trimPreview) {
            applyTrimPreview(*in.trimPreview);
            return;
        }
        // 3. Leaving the trim preview forces a rebuild.
        if (m_trimPreviewURL) {
            m_trimPreviewURL.reset();
            m_lastToken = -1;
        }
        // 4. Changed composition.
        if (in.compositionToken != m_lastToken) {
            m_lastToken = in.compositionToken;
            ++m_rebuildGeneration; // whatever is still building is stale now
            if (in.clips.isEmpty()) {
                tearDownObservers();
                setPlayer(nullptr);
            } else {
                rebuildAsync(in.clips, in.videoSettings, in.playheadGlobal, in.isPlaying);
            }
            m_lastIsPlaying = in.isPlaying;
            return;
        }
        // 5. Changed play state.
        if (in.isPlaying != m_lastIsPlaying) {
            m_lastIsPlaying = in.isPlaying;
            if (in.isPlaying) {
                if (m_player)
                    m_player->play();
            } else if (m_player) {
                m_player->pause();
                seek(in.playheadGlobal);
            }
            return;
        }
        // 6. Drift while paused; while playing the playhead follows the player.
        if (!in.isPlaying && m_player &&
            std::abs(m_player->currentTime() - in.playheadGlobal) > kDriftSeconds)
            seek(in.playheadGlobal);
    }();

    // 7. Aspect.
    if (in.currentAspect != m_aspect) {
        m_aspect = in.currentAspect;
        update();
    }
}

void PreviewView::rebuildAsync(QList<Clip> clips,
                               std::optional<CompositionBuilder::VideoSettings> settings,
                               double seekTo, bool autoPlay) {
    rebuildTask(QPointer<PreviewView>(this), std::move(clips), std::move(settings), seekTo,
                autoPlay, m_rebuildGeneration);
}

QCoro::Task<> PreviewView::rebuildTask(QPointer<PreviewView> view, QList<Clip> clips,
                                       std::optional<CompositionBuilder::VideoSettings> settings,
                                       double seekTo, bool autoPlay, quint64 generation) {
    CompositionBuilder::Result built =
        co_await CompositionBuilder::build(std::move(clips), std::move(settings));
    if (!view)
        co_return;
    // Only the rebuild started last may land, and never over a trim preview: an older build
    // that finishes late would otherwise put a stale composition on screen.
    if (generation != view->m_rebuildGeneration || view->m_trimPreviewURL)
        co_return;
    view->installPlayer(std::move(built));
    view->seek(seekTo);
    if (autoPlay && view->m_player)
        view->m_player->play();
}

std::shared_ptr<av::Player>
PreviewView::makePlayer(av::Composition composition,
                        std::optional<av::VideoComposition> videoComposition) {
    // A player let go of from inside one of its own signals is deleted once that returns.
    return std::shared_ptr<av::Player>(
        new av::Player(std::move(composition), std::move(videoComposition), m_playerOptions),
        [](av::Player* p) {
            if (p->isEmitting())
                p->deleteLater();
            else
                delete p;
        });
}

void PreviewView::installPlayer(CompositionBuilder::Result built) {
    tearDownObservers();
    setPlayer(makePlayer(std::move(built.composition), std::move(built.videoComposition)));
    QPointer<PreviewView> self(this);
    av::Player* p = m_player.get();
    m_timeObserver = connect(p, &av::Player::periodicTime, this, [self](double seconds) {
        if (!self)
            return;
        if (self->m_player && self->m_player->rate() == 0)
            return;
        self->m_onTimeUpdate(seconds);
    });
    m_endObserver = connect(p, &av::Player::playedToEnd, this, [self] {
        if (self)
            self->m_onPlaybackEnded();
    });
}

void PreviewView::setPlayer(std::shared_ptr<av::Player> player) {
    disconnect(m_frameObserver);
    m_player = std::move(player);
    applyPictureLimit();
    if (m_player)
        m_frameObserver =
            connect(m_player.get(), &av::Player::frameChanged, this, qOverload<>(&QWidget::update));
    update();
    if (m_onPlayerReady)
        m_onPlayerReady(m_player);
}

void PreviewView::seek(double toGlobal) {
    if (!m_player)
        return;
    double t = std::isfinite(toGlobal) ? std::max(toGlobal, 0.0) : 0.0;
    const double duration = m_player->duration();
    if (std::isfinite(duration) && duration > 0)
        t = std::min(t, std::max(duration - 0.001, 0.0));
    m_player->seek(t);
}

void PreviewView::applyTrimPreview(const TrimPreviewState& state) {
    if (m_trimPreviewURL != state.url) {
        tearDownObservers();
        av::Composition c;
        av::Track track;
        track.type = av::MediaType::video;
        av::Edit e;
        // Only local files are opened; anything else shows black.
        e.sourcePath = state.url.isLocalFile() ? state.url.toLocalFile() : QString();
        e.timelineDuration = e.sourceDuration = kTrimPreviewTicks;
        track.edits << e;
        c.tracks << track;
        setPlayer(makePlayer(std::move(c), std::nullopt));
        m_trimPreviewURL = state.url;
    }
    if (m_player) {
        const double t =
            std::isfinite(state.assetSeconds) ? std::max(state.assetSeconds, 0.0) : 0.0;
        m_player->seek(t);
    }
}

void PreviewView::tearDownObservers() {
    if (m_timeObserver) {
        disconnect(m_timeObserver);
        m_timeObserver = {};
    }
    if (m_endObserver) {
        disconnect(m_endObserver);
        m_endObserver = {};
    }
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyPictureLimit();
}

void PreviewView::applyPictureLimit() {
    if (!m_player)
        return;
    const qreal scale = devicePixelRatioF();
    m_player->setPictureLimit(
        QSize(int(std::ceil(width() * scale)), int(std::ceil(height() * scale))));
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_player)
        return;
    const QImage frame = m_player->currentFrame();
    if (frame.isNull())
        return;
    painter.drawImage(pictureRect(), frame);
}
