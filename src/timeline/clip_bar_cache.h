#pragma once
// A cache of painted clip bars. Antialiased paths cost tens of microseconds each in the raster
// engine, and a timeline of hundreds of clips repaints every bar on every pointer event of a
// drag; bars whose look did not change are blitted from here instead. Main thread only.
#include "timeline/clip_bar.h"

#include <QHash>
#include <QImage>

class ClipBarCache {
public:
    // Bars wider than this are painted directly (few fit in view at once).
    static constexpr double kMaxCachedWidth = 1024;
    // Room around the bar for the hover scale and the selection glow.
    static constexpr int kMargin = 6;
    // Looks painted into the cache in one frame at most: a large timeline seen for the first
    // time fills in over a few frames instead of freezing the window for one.
    static constexpr int kMaxNewPerFrame = 64;

    explicit ClipBarCache(qint64 budgetBytes = 48ll << 20) : m_budget(budgetBytes) {}

    // Draws the bar at `bar` (painter coordinates), from the cache when it holds this look,
    // else paints it (and keeps it when it may be reused). Bars that animate are never kept.
    void draw(QPainter& p, const ClipBarView& v, const Clip& clip, const QRectF& bar,
              const QRectF& exposed, const TimelineColors& colors, double spinnerPhase,
              double devicePixelRatio);
    // Call once per paint, after the bars: drops the least recently used looks over budget.
    // True when some bars were drawn plain, waiting for their turn: the view paints again.
    bool endFrame();
    void clear();
    qsizetype size() const { return m_entries.size(); }

private:
    struct Key {
        double width = 0;
        double height = 0;
        double dpr = 1;
        quint32 flags = 0;
        int linkState = 0;
        double inSeconds = 0, outSeconds = 0, full = 0;
        const void* thumbnail = nullptr;
        const void* waveform = nullptr;
        size_t filmstrip = 0; // identities of the frames
        QString name;         // the missing body shows it
        QRgb accent = 0, primary = 0;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed);
    struct Entry {
        QImage image;
        quint64 lastUsed = 0;
    };

    QHash<Key, Entry> m_entries;
    qint64 m_bytes = 0;
    qint64 m_budget;
    quint64 m_frame = 1;
    int m_newThisFrame = 0;
    bool m_deferred = false;
};
