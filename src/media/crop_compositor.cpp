/*
 * Draws the frames of a crop export one after another on a single worker thread. Each request
 * becomes a queued task that reaches the geometry through a weak pointer, reads a frame from the
 * first source track, asks the render context for an output image, paints into it and hands it
 * back. The context is set and read on that same thread, so it needs no lock. It has to arrive
 * before the first frame, since a request without one ends with error 2.
 */
#include "media/crop_compositor.h"

#include "platform/localization.h"

#include <QPainter>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace {

// The first letter sits in the highest byte: 0x42, 0x47, 0x52 and 0x41 make 0x42475241.
constexpr quint32 kBGRA =
    (quint32('B') << 24) | (quint32('G') << 16) | (quint32('R') << 8) | quint32('A');

} // namespace

// What the frame tasks need; they hold it weakly.
struct CropCompositor::State {
    CropSettings settings;
    std::optional<av::RenderContext> renderContext; // touched on the render thread only
};

// A serial queue on one named thread.
class CropCompositor::Queue {
public:
    Queue() {
        m_thread.reset(QThread::create([this] { loop(); }));
        m_thread->setObjectName(QString::fromLatin1(kQueueLabel));
        m_thread->start();
    }
    // Runs what is queued, then ends the thread.
    ~Queue() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        // The loop uses the mutex, the condition and the task list, so the thread must have ended
        // before these members are destroyed.
        m_thread->wait();
    }
    void async(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_cv.notify_all();
    }
    // Called from the render thread itself, the task runs inline, because waiting there for the
    // queue would never end. Elsewhere the caller blocks until its task has run, which is why the
    // task may be captured by reference.
    void sync(const std::function<void()>& task) {
        if (QThread::currentThread() == m_thread.get()) {
            task();
            return;
        }
        std::promise<void> done;
        async([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
                // The stop flag alone does not end the loop: with three tasks queued at that
                // moment, all three still run first.
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs outside the lock, so other threads can queue more tasks during a long draw.
            task();
        }
    }

    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
};

CropCompositor::CropCompositor(const CropSettings& settings)
    : m_settings(settings), m_state(std::make_shared<State>()), m_queue(std::make_unique<Queue>()) {
    m_state->settings = settings;
}

CropCompositor::~CropCompositor() {
    // Queued frames find the state gone and are answered as cancelled.
    m_state.reset();
    // Blocks until each queued request has been answered. A frame already being drawn holds its
    // own strong reference to the state and finishes normally.
    m_queue.reset();
}

QVariantMap CropCompositor::sourcePixelBufferAttributes() {
    return {{QStringLiteral("PixelFormatType"), QVariant::fromValue(kBGRA)}};
}

QVariantMap CropCompositor::requiredPixelBufferAttributesForRenderContext() {
    return sourcePixelBufferAttributes();
}

void CropCompositor::renderContextChanged(const av::RenderContext& context) {
    std::shared_ptr<State> state = m_state;
    // The store takes its place in the queue, so frames asked for earlier are still drawn with the
    // previous context.
    m_queue->sync([state, context] { state->renderContext = context; });
}

QTransform CropCompositor::frameTransform(QSizeF sourceSize, const CropSettings& s) {
    const double srcW = sourceSize.width(), srcH = sourceSize.height();
    // A difference below one pixel still counts as full size, so a 1920 wide frame matches a
    // largest width of 1919.6.
    if (std::abs(srcW - s.largestWidth) < 1.0 && std::abs(srcH - s.largestHeight) < 1.0) {
        // The crop window, cropX from the leading edge and cropY below the top, moves to the
        // output's top-left corner.
        return QTransform::fromTranslate(-s.cropX, -s.cropY);
    }
    if (srcW <= 0 || srcH <= 0)
        return QTransform();
    // The smaller ratio makes the whole frame fit: 1280x720 into 960x1080 gives min(0.75, 1.5) =
    // 0.75, so a 960x540 picture with 270 pixels of black above and below.
    const double scale = std::min(s.renderWidth / srcW, s.renderHeight / srcH);
    QTransform t;
    // The translation is set before the scale so that the offset counts in output pixels and is
    // not scaled itself.
    t.translate((s.renderWidth - scale * srcW) * 0.5, (s.renderHeight - scale * srcH) * 0.5);
    t.scale(scale, scale);
    return t;
}

void CropCompositor::drawFrame(const QImage& source, const CropSettings& settings, QImage& output) {
    QPainter p(&output);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode overwrites whatever the buffer held, alpha included; the picture is then blended
    // over that black.
    p.fillRect(output.rect(), Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QTransform t = frameTransform(source.size(), settings);
    // Whole-pixel shifts copy pixels unchanged; anything else is filtered.
    const bool whole = !t.isScaling() && !t.isRotating() && t.dx() == std::round(t.dx()) &&
                       t.dy() == std::round(t.dy());
    // A cropX of 192 copies pixels as they are, while 192.5 falls between two source pixels and
    // needs smoothing.
    p.setRenderHint(QPainter::SmoothPixmapTransform, !whole);
    p.setTransform(t);
    p.drawImage(QPointF(0, 0), source);
}

void CropCompositor::startRequest(std::shared_ptr<av::CompositionRequest> request) {
    std::weak_ptr<State> weak = m_state;
    m_queue->async([weak, request] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            request->finishCancelled();
            return;
        }
        const QList<int>& ids = request->sourceTrackIDs();
        const QImage source = ids.isEmpty() ? QImage() : request->sourceFrame(ids.first());
        if (source.isNull()) {
            request->finishWithError({QString::fromLatin1(kErrorDomain), 1, L("no source frame")});
            return;
        }
        QImage output = state->renderContext ? state->renderContext->newPixelBuffer() : QImage();
        if (output.isNull()) {
            request->finishWithError({QString::fromLatin1(kErrorDomain), 2, L("no output buffer")});
            return;
        }
        drawFrame(source, state->settings, output);
        request->finish(std::move(output));
    });
}
