/*
 * Draws a bar by reducing everything its look depends on to a key, then blitting the image stored
 * under that key or painting a new one first. Bars that animate, are very wide or have unusable
 * geometry skip the store and go straight to paintClipBar. draw and endFrame share the frame
 * counter, byte total and per-frame allowance, so endFrame must close each round of draws; without
 * it the allowance stays spent and nothing is evicted.
 */
#include "timeline/clip_bar_cache.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// Chained through the seed, so each group builds on the one before. Leaving a field out here would
// only cost collisions, as equality still compares the whole key.
size_t qHash(const ClipBarCache::Key& k, size_t seed) {
    seed = qHashMulti(seed, k.width, k.height, k.dpr, k.flags, k.linkState);
    seed = qHashMulti(seed, k.inSeconds, k.outSeconds, k.full);
    seed = qHashMulti(seed, quintptr(k.thumbnail), quintptr(k.waveform), k.filmstrip);
    return qHashMulti(seed, k.name, k.accent, k.primary);
}

void ClipBarCache::draw(QPainter& p, const ClipBarView& v, const Clip& clip, const QRectF& bar,
                        const QRectF& exposed, const TimelineColors& colors, double phase,
                        double dpr) {
    // Animating bars change every frame: painting them directly beats caching each step.
    const bool animated = ClipBarLook::showsReversingBadge(v) || v.raise >= 0;
    // The negated comparisons also catch NaN, which would otherwise pass as a width or scale and
    // end up in the key.
    if (animated || !(bar.width() <= kMaxCachedWidth) || !(dpr > 0 && dpr <= 8) ||
        !std::isfinite(bar.left())) {
        paintClipBar(p, v, clip, bar, exposed, colors, phase);
        return;
    }
    // The bar is drawn whole-pixel aligned; its width keeps quarter points.
    const double width = std::round(bar.width() * 4) / 4;
    // Rounding lets nearly equal widths share an image: 100.13 * 4 = 400.52 rounds to 401, giving
    // 100.25.
    Key k;
    k.width = width;
    k.height = bar.height();
    k.dpr = dpr;
    k.flags = quint32(v.audioRow) | quint32(v.selected) << 1 | quint32(v.underPlayhead) << 2 |
              quint32(v.snapHighlight) << 3 | quint32(v.hasVideo) << 4 |
              quint32(v.isReversed) << 5 | quint32(v.isMissing) << 6 | quint32(v.isHovering) << 7 |
              quint32(v.hoverLeftEdge) << 8 | quint32(v.hoverRightEdge) << 9;
    // Zero while no chip shows, so a link state that cannot be seen does not split the cache.
    k.linkState = ClipBarLook::showsLinkChip(v) ? int(v.linkState) : 0;
    k.inSeconds = clip.inSeconds;
    k.outSeconds = clip.outSeconds;
    k.full = clip.fullDurationSeconds;
    k.thumbnail = clip.thumbnail.get();
    k.waveform = clip.waveform.get();
    // Seeded with the frame count and folded in order, so a replaced, added or reordered frame
    // changes the key.
    size_t strip = size_t(clip.filmstrip.size());
    for (const ImageRef& f : clip.filmstrip)
        strip = qHashMulti(strip, quintptr(f.get()));
    k.filmstrip = strip;
    if (v.isMissing)
        k.name = v.clipURL.path();
    k.accent = colors.accent.rgba();
    k.primary = colors.primary.rgba();

    auto found = m_entries.find(k);
    if (found == m_entries.end()) {
        if (m_newThisFrame >= kMaxNewPerFrame) {
            // Plain for now; painted in full on one of the next frames.
            p.save();
            p.setRenderHint(QPainter::Antialiasing, bar.width() >= 2);
            p.setPen(Qt::NoPen);
            p.setBrush(ClipBarLook::fillColor(v, colors.accent));
            p.drawRoundedRect(bar, ClipBarLook::kCornerRadius, ClipBarLook::kCornerRadius);
            p.restore();
            // Nothing was stored, so the next draw of this look misses again and gets another try.
            m_deferred = true;
            return;
        }
        ++m_newThisFrame;
        const int w = int(std::ceil((width + 2 * kMargin) * dpr));
        const int h = int(std::ceil((bar.height() + 2 * kMargin) * dpr));
        if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
            paintClipBar(p, v, clip, bar, exposed, colors, phase);
            return;
        }
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is moved into the map.
            QPainter ip(&image);
            const QRectF local(kMargin, kMargin, width, bar.height());
            paintClipBar(ip, v, clip, local,
                         QRectF(0, 0, width + 2 * kMargin, bar.height() + 2 * kMargin), colors,
                         phase);
        }
        m_bytes += image.sizeInBytes();
        found = m_entries.insert(k, Entry{std::move(image), m_frame});
    }
    found->lastUsed = m_frame;
    // Subtracting the margin puts the bar itself on the rounded pixel: left 10.4 blits at 4, and
    // the bar starts 6 further in, at 10.
    const QPointF at(std::round(bar.left()) - kMargin, std::round(bar.top()) - kMargin);
    p.drawImage(at, found->image);
}

bool ClipBarCache::endFrame() {
    const bool deferred = std::exchange(m_deferred, false);
    m_newThisFrame = 0;
    ++m_frame;
    if (m_bytes <= m_budget)
        return deferred;
    // Holds copies of the keys, so erasing from the hash below does not disturb the walk.
    std::vector<std::pair<quint64, Key>> order;
    order.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        order.emplace_back(it->lastUsed, it.key());
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, key] : order) {
        // Trimming to three quarters rather than just under budget leaves room, so the sort does
        // not run again on the next new look.
        if (m_bytes <= m_budget * 3 / 4)
            break;
        const auto it = m_entries.find(key);
        m_bytes -= it->image.sizeInBytes();
        m_entries.erase(it);
    }
    return deferred;
}

void ClipBarCache::clear() {
    m_entries.clear();
    m_bytes = 0;
}
