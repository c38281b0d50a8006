#pragma once
// PreviewView: the live preview of a project window. It keeps a player on the composition
// built from the clips, rebuilds it when the composition token changes, follows the playhead
// and play state it is given, reports the player's time while playing and the end of
// playback, and while an edge is dragged shows the dragged clip's source frame instead.
// The picture is painted on the CPU, stretched into the largest rectangle of the current
// aspect centred in the view, on black.
//
// It never reads Project: the window hands it plain values on every update. Rebuilds run the
// composition build off the main thread; only the rebuild started last lands, and none lands
// while a trim preview shows. Thread-safety: main thread only.
#include "av/player.h"
#include "media/composition_builder.h"
#include "model/clip.h"
#include "model/trim_state.h"

#include <QCoroTask>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// What the window passes on every update.
struct PreviewInputs {
    QList<Clip> clips;
    qint64 compositionToken = 0;
    double playheadGlobal = 0;
    bool isPlaying = false;
    std::optional<TrimPreviewState> trimPreview;
    std::optional<CompositionBuilder::VideoSettings> videoSettings;
    std::optional<double> currentAspect; // width / height of the picture to show
    std::function<void(double)> onTimeUpdate;
    std::function<void()> onPlaybackEnded;
    // Called with every new player on screen (composition, trim preview) and with null.
    std::function<void(std::shared_ptr<av::Player>)> onPlayerReady;
};

class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);
    ~PreviewView() override;

    // Brings the view in line with the inputs: trim preview first; else a rebuild when the
    // token changed (or a trim preview has just ended); else the play state; else, while
    // paused, a seek when the player is more than 0.05 s from the playhead. Then the aspect.
    void updateView(const PreviewInputs& inputs);

    // The player on screen, or null.
    std::shared_ptr<av::Player> player() const { return m_player; }
    std::optional<double> aspect() const { return m_aspect; }
    // Where the picture is painted within the view.
    QRectF pictureRect() const { return aspectFitRect(QRectF(rect()), m_aspect); }

    // R itself without a positive aspect or for an empty R; else the largest rectangle of
    // that aspect centred in R.
    static QRectF aspectFitRect(const QRectF& r, std::optional<double> aspect);

    // Options for every player the view makes from now on (tests give a clock).
    void setPlayerOptions(av::PlayerOptions options) { m_playerOptions = std::move(options); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> rebuildTask(QPointer<PreviewView> view, QList<Clip> clips,
                                     std::optional<CompositionBuilder::VideoSettings> settings,
                                     double seekTo, bool autoPlay, quint64 generation);
    void rebuildAsync(QList<Clip> clips, std::optional<CompositionBuilder::VideoSettings> settings,
                      double seekTo, bool autoPlay);
    void installPlayer(CompositionBuilder::Result built);
    void setPlayer(std::shared_ptr<av::Player> player);
    void seek(double toGlobal);
    void applyTrimPreview(const TrimPreviewState& state);
    void tearDownObservers();
    // Pictures are decoded no larger than they are painted.
    void applyPictureLimit();
    std::shared_ptr<av::Player> makePlayer(av::Composition composition,
                                           std::optional<av::VideoComposition> videoComposition);

    std::function<void(double)> m_onTimeUpdate = [](double) {};
    std::function<void()> m_onPlaybackEnded = [] {};
    std::function<void(std::shared_ptr<av::Player>)> m_onPlayerReady;
    std::optional<double> m_aspect;
    std::shared_ptr<av::Player> m_player;
    QMetaObject::Connection m_timeObserver;
    QMetaObject::Connection m_endObserver;
    QMetaObject::Connection m_frameObserver;
    qint64 m_lastToken = -1;
    bool m_lastIsPlaying = false;
    std::optional<QUrl> m_trimPreviewURL;
    quint64 m_rebuildGeneration = 0; // raised by every token change; a landing rebuild must match
    av::PlayerOptions m_playerOptions;
};
