#pragma once
// The crop sheet's editor: the four edge fields (top, leading, trailing, bottom) in pixels of
// the largest video size, the lock that keeps all four equal, and the footer with the output
// size and "Reset". Every edit goes straight to the project's crop insets (fractions of that
// size); the fields follow the project whenever an inset changes.
//
// Pixels of an edge: its inset times the dimension, rounded half away from zero; an inset
// whose pixels do not fit 64 bits (only a damaged project file holds one) counts as the cap.
// With the lock on a write sets all four edges to the value clamped to the smaller of the two
// caps, so the output never shrinks to nothing. Main thread only.
#include <QAbstractButton>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <array>

class BareIntField;
class GlyphLabel;
class Project;
class QLabel;
class QPushButton;

// The round lock toggle. Assistive technology reads it as "Lock crop edges", a toggle, with the
// value "Locked, all edges uniform" or "Unlocked, each edge independent".
class CropLockButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 28;

    explicit CropLockButton(QWidget* parent = nullptr);
    // Shows the lock state (and its tooltip); the click itself is the owner's business.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    QString accessibleValue() const;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_locked = false;
};

class CropInsetCross : public QWidget {
    Q_OBJECT
public:
    enum class Edge { top = 0, leading, trailing, bottom };

    static constexpr double kMaxFraction = 0.45;

    // `largestSize` has both components above 0.
    CropInsetCross(Project& project, QSizeF largestSize, double maxFraction = kMaxFraction,
                   QWidget* parent = nullptr);

    // The sheet hands over the largest video size again whenever the clips change.
    void setLargestSize(QSizeF size);
    QSizeF largestSize() const { return m_size; }

    bool isLocked() const { return m_locked; }
    // The lock button's action: inverts the lock; turning it on gives every edge the top
    // edge's pixels.
    void toggleLock();

    // trunc(maxFraction x H) for top and bottom, trunc(maxFraction x W) for the sides.
    qint64 verticalCap() const;
    qint64 horizontalCap() const;
    qint64 cap(Edge edge) const;
    qint64 pixels(Edge edge) const;
    // One edge's write: that inset alone, or all four when locked.
    void setPixels(Edge edge, qint64 px);
    // All four insets from one pixel value, top, bottom, leading, trailing; no clamping.
    void setAll(qint64 px);
    void resetAll();

    // max(trunc(W) - leading - trailing, 1) and max(trunc(H) - top - bottom, 1).
    qint64 outputWidth() const;
    qint64 outputHeight() const;
    // The four pixel values add up to more than 0.
    bool anyCropSet() const;

    BareIntField* field(Edge edge) const { return m_fields[size_t(edge)]; }
    CropLockButton* lockButton() const { return m_lock; }
    QLabel* outputSizeLabel() const { return m_outputSize; }
    QPushButton* resetButton() const { return m_reset; }

public slots:
    // Re-reads the project: field values, symbol colours, footer.
    void refresh();

private:
    double dimension(Edge edge) const;
    double inset(Edge edge) const;
    qint64 lockedValue(qint64 px) const;
    QWidget* makeEdgeField(Edge edge);

    QPointer<Project> m_project;
    QSizeF m_size;
    double m_maxFraction;
    bool m_locked = false;
    std::array<BareIntField*, 4> m_fields{};
    std::array<GlyphLabel*, 4> m_symbols{};
    CropLockButton* m_lock = nullptr;
    QLabel* m_outputSize = nullptr;
    QPushButton* m_reset = nullptr;
};
