#pragma once
// Waveform: the peak envelope of a media file's first audio track.
//
// The track is decoded to signed 16-bit interleaved samples (all channels in one sequence,
// so every channel counts alike) and cut into equal runs; each value is the loudest sample
// of its run, scaled to 0...1, boosted by 1.6 and capped at 1. Samples are folded into the
// peaks as they are decoded, so memory does not grow with the track; when the track's stated
// duration is far from the samples it really holds, the track is decoded a second time.
//
// Thread rule: blocking and stateless; call it on a background thread. Calls share nothing.
// Failures: none comes back, with no message, when the file cannot be opened, has no audio
// track, cannot be decoded to the end, or yields no sample. Never throws.
#include <QList>
#include <QUrl>

#include <optional>

namespace Waveform {

// Most values one call returns: about 5.8 hours at 200 values a second. A count derived from
// a bogus duration cannot make the result (or the reservation behind it) unbounded.
constexpr int kMaxPeakCount = 1 << 22;

// Exactly min(targetPeakCount, kMaxPeakCount) values; none when targetPeakCount is not
// positive or as described above.
std::optional<QList<float>> extractPeaks(const QUrl& url, int targetPeakCount);

} // namespace Waveform
