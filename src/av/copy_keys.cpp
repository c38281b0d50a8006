#include "av/copy_keys.h"

#include "av/asset.h"
#include "av/ffmpeg_util.h"
#include "av/smart_cut.h"

#include <QCryptographicHash>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace av {

namespace {

// What the copy writes once for a whole track and takes from its first piece: the display
// matrix (one per track: a clip turned otherwise would show turned wrong), and for H.264 and
// HEVC the size of the NAL unit length fields (one per track, in the sample description the
// copied samples must match) and, for H.264, lossless coding, which FFmpeg's decoder does not
// decode right after pictures of another parameter set. A matrix that turns nothing is the
// same as none, which is what the copy writes for it.
// The stream's display matrix as stored, or empty for none or for one that turns nothing.
QByteArray turningMatrix(const AVStream* st) {
    for (int k = 0; st && k < st->nb_side_data; ++k) {
        const AVPacketSideData& side = st->side_data[k];
        if (side.type != AV_PKT_DATA_DISPLAYMATRIX || side.size < 9 * sizeof(int32_t))
            continue;
        int32_t identity[9];
        av_display_rotation_set(identity, 0);
        if (std::memcmp(side.data, identity, sizeof identity) == 0)
            return {};
        return QByteArray(reinterpret_cast<const char*>(side.data), sizeof identity);
    }
    return {};
}

QString videoCarriage(const Asset& asset, int streamIndex, const AVCodecParameters* p) {
    QString key;
    const AVFormatContext* fmt = asset.formatContext();
    const AVStream* st = fmt && streamIndex >= 0 && streamIndex < int(fmt->nb_streams)
                             ? fmt->streams[streamIndex]
                             : nullptr;
    if (const QByteArray matrix = turningMatrix(st); !matrix.isEmpty())
        key += QStringLiteral(", display matrix %1").arg(QString::fromLatin1(matrix.toHex()));
    if (p->codec_id == AV_CODEC_ID_H264) {
        detail::smartcut::AvcConfig config;
        if (p->extradata_size > 0 && config.parse(p->extradata, p->extradata_size)) {
            key += QStringLiteral(", NAL length %1").arg(config.lengthSize);
            if (config.losslessCoding())
                key += QStringLiteral(", lossless coding");
        }
    } else if (p->codec_id == AV_CODEC_ID_HEVC && p->extradata_size > 0) {
        const int length = detail::smartcut::hevcLengthSize(p->extradata, p->extradata_size);
        if (length > 0)
            key += QStringLiteral(", NAL length %1").arg(length);
    }
    return key;
}

} // namespace

bool turnsOtherwise(const QByteArray& firstMatrix, const AVStream* stream) {
    QByteArray first = firstMatrix;
    int32_t identity[9];
    av_display_rotation_set(identity, 0);
    if (first == QByteArray(reinterpret_cast<const char*>(identity), sizeof identity))
        first.clear();
    return first.left(int(sizeof identity)) != turningMatrix(stream);
}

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
        if (!keys.video.isEmpty())
            keys.video += videoCarriage(asset, v->streamIndex, p);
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
