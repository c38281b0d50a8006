#pragma once
// CropCompositor: draws every output frame of a crop export.
//
// A source frame of the full picture size is shifted so that the crop window lands on the
// output's top-left; a frame of any other size is scaled to fit the output and centred; the
// result lies over black. Frames are drawn one at a time, in the order asked, on the
// compositor's own render thread ("quenlark.crop.compositor").
//
// Each compositor holds its own copy of the crop geometry, taken when its run starts, so two
// crop exports at once never share it. A request that cannot be served fails with an error of
// the domain "Quenlark.CropCompositor": code 1 "no source frame", code 2 "no output buffer".
//
// Thread-safety: every entry point may be called from any thread; everything that touches the
// render context and every frame runs on the render thread. The frame tasks hold the
// compositor's state weakly: a request still queued when the compositor is destroyed is
// answered as cancelled.
#include "av/export_session.h"

#include <QImage>
#include <QSizeF>
#include <QTransform>
#include <QVariantMap>

#include <memory>

class QThread;

// The geometry of one crop run, in pixels.
struct CropSettings {
    double renderWidth = 0; // the output frame size
    double renderHeight = 0;
    double largestWidth = 0; // the full picture the crop insets refer to
    double largestHeight = 0;
    double cropX = 0; // leading crop
    double cropY = 0; // top crop
    bool operator==(const CropSettings&) const = default;
};

class CropCompositor final : public av::VideoCompositing {
public:
    static constexpr const char* kErrorDomain = "Quenlark.CropCompositor";
    static constexpr const char* kQueueLabel = "quenlark.crop.compositor";

    explicit CropCompositor(const CropSettings& settings);
    ~CropCompositor() override;
    CropCompositor(const CropCompositor&) = delete;
    CropCompositor& operator=(const CropCompositor&) = delete;

    const CropSettings& settings() const { return m_settings; }

    // One entry: the pixel format type, 'BGRA' as a 32-bit number.
    static QVariantMap sourcePixelBufferAttributes();
    static QVariantMap requiredPixelBufferAttributesForRenderContext();

    // Stores the context on the render thread; returns after the store.
    void renderContextChanged(const av::RenderContext& context) override;
    // Schedules the frame on the render thread and returns at once.
    void startRequest(std::shared_ptr<av::CompositionRequest> request) override;
    // Does nothing: requests already queued are still answered.
    void cancelAllPendingVideoCompositionRequests() override {}

    // Where a source frame of `sourceSize` lands in the output, as a transform of its pixels
    // (top-left origin). Pure; for the frame code and for tests.
    static QTransform frameTransform(QSizeF sourceSize, const CropSettings& settings);
    // Draws `source` into `output` (already the render size, black) by that transform.
    static void drawFrame(const QImage& source, const CropSettings& settings, QImage& output);

private:
    struct State;
    class Queue;
    CropSettings m_settings;
    std::shared_ptr<State> m_state;
    std::unique_ptr<Queue> m_queue;
};
