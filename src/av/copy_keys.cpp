#include "av/copy_keys.h"

#include "av/asset.h"
#include "av/ffmpeg_util.h"

#include <QCryptographicHash>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace av {

CopyKeys copyKeysOf(const Asset& asset) {
    CopyKeys keys;
    if (const AssetTrack* v = asset.firstTrack(MediaType::video)) {
        const AVCodecParameters* p = asset.codecParameters(v->streamIndex);
        // yuv420p and yuvj420p differ in range only, which the stream carries: the same key.
        // Codec and coded size are the fingerprint's for a clip's own file, but not for a
        // reversed clip, whose copy is made by our writer.
        if (const AVPixFmtDescriptor* d =
                p ? av_pix_fmt_desc_get(AVPixelFormat(p->format)) : nullptr)
            keys.video = QStringLiteral("%1 %2x%3, %4 components %5x%6 subsampling %7 bits")
                             .arg(QString::fromLatin1(avcodec_get_name(p->codec_id)))
                             .arg(p->width)
                             .arg(p->height)
                             .arg(d->nb_components)
                             .arg(d->log2_chroma_w)
                             .arg(d->log2_chroma_h)
                             .arg(d->comp[0].depth);
        // HEVC clips of other encoder settings are not joined by the copy (their parameter sets
        // share ids the encoded runs cannot avoid), so their configuration is part of the key.
        if (!keys.video.isEmpty() && p->codec_id == AV_CODEC_ID_HEVC && p->extradata_size > 0)
            keys.video +=
                QStringLiteral(", configuration %1")
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(
                            QByteArray::fromRawData(reinterpret_cast<const char*>(p->extradata),
                                                    p->extradata_size),
                            QCryptographicHash::Sha1)
                            .toHex()));
    }
    if (const AssetTrack* a = asset.firstTrack(MediaType::audio)) {
        const AVCodecParameters* p = asset.codecParameters(a->streamIndex);
        if (p && p->sample_rate > 0 && p->ch_layout.nb_channels > 0)
            keys.audio = QStringLiteral("%1 %2 Hz %3 channels")
                             .arg(QString::fromLatin1(avcodec_get_name(p->codec_id)))
                             .arg(p->sample_rate)
                             .arg(p->ch_layout.nb_channels);
    }
    return keys;
}

} // namespace av
