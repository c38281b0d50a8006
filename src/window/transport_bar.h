#pragma once
// The transport row at the top of the footer card: the round play/pause button, the LCD
// readout, a flexible space and the capsule of the three zoom controls. It keeps no state:
// everything it shows is read from the window's project and every press is one call on it.
//
// The play/pause button registers no keyboard shortcut: the window's "Play / Pause" command
// owns Space (one owning action per key sequence per window). The zoom buttons register none
// either; their help texts name the View menu's shortcuts. Main thread only.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "window/window_glyphs.h"

class LcdReadout;
class Project;

// The round play/pause button, custom painted: the play or pause symbol in white on a disc
// in the accent colour, grey while the project has no clips (then it is also disabled).
// Accessible as a button named "Play" or "Pause" with the hint "Plays or pauses the timeline".
class PlayPauseButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 22;

    explicit PlayPauseButton(Project& project, QWidget* parent = nullptr);

    bool showsPause() const { return m_playing; }
    // "Play" or "Pause".
    QString accessibleLabel() const;
    static QString accessibleHint();

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Project> m_project;
    bool m_playing = false;
};

// A plain zoom control: a drawn symbol (22 x 20) or a short text, in the secondary style, with
// the whole padded rectangle as its hit area.
class ZoomButton : public QAbstractButton {
    Q_OBJECT
public:
    // A symbol button; `help` is shown as it is passed.
    ZoomButton(WindowGlyphs::Symbol symbol, const QString& help, QWidget* parent = nullptr);
    // A text button ("Fit").
    ZoomButton(const QString& text, const QString& help, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<WindowGlyphs::Symbol> m_symbol;
};

class TransportBar : public QWidget {
    Q_OBJECT
public:
    // Zoom buttons divide or multiply the zoom by this; "Fit" sets 1.
    static constexpr double kZoomStep = 1.4;

    explicit TransportBar(Project& project, QWidget* parent = nullptr);
    ~TransportBar() override;

    PlayPauseButton* playButton() const { return m_play; }
    LcdReadout* readout() const { return m_readout; }
    ZoomButton* zoomOutButton() const { return m_zoomOut; }
    ZoomButton* fitButton() const { return m_fit; }
    ZoomButton* zoomInButton() const { return m_zoomIn; }

private:
    QWidget* makeZoomSegment();

    QPointer<Project> m_project;
    PlayPauseButton* m_play = nullptr;
    LcdReadout* m_readout = nullptr;
    ZoomButton* m_zoomOut = nullptr;
    ZoomButton* m_fit = nullptr;
    ZoomButton* m_zoomIn = nullptr;
};
