#include "av/export_check.h"

#include "av/export_session_internal.h"
#include "av/sample_file.h"
#include "platform/localization.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

namespace av::detail {
namespace {

// A time as an exact fraction of seconds; 128-bit so products of time bases never overflow.
struct Exact {
    __int128 num;
    __int128 den;
};

Exact exact(int64_t value, int64_t tbNum, int64_t tbDen) {
    return {__int128(value) * tbNum, __int128(tbDen)};
}

// |a - b| <= limitNum / limitDen seconds.
bool within(const Exact& a, const Exact& b, __int128 limitNum, __int128 limitDen) {
    __int128 diff = a.num * b.den - b.num * a.den;
    if (diff < 0)
        diff = -diff;
    return diff * limitDen <= limitNum * a.den * b.den;
}

bool isPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

struct Kept {
    int64_t start = 0; // stream time base
    int64_t end = 0;
};

struct StreamPackets {
    std::vector<int64_t> videoPts;
    std::vector<Kept> audio;
    int64_t skipping = 0; // sound: samples the decoder still drops from the front
};

QString describe(int64_t v, AVRational tb) {
    return QStringLiteral("%1 (%2 s)").arg(v).arg(double(v) * tb.num / tb.den, 0, 'f', 6);
}

} // namespace

void verifyAsPlayed(const QString& path, const QList<ExpectedTrack>& tracks, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QuenError(L("The exported file does not match the timeline."));
    };
    // Only the packets' times and flags count, never their bytes: they are not read (a
    // lossless export of gigabytes is checked in the time its index takes to read).
    SampleFile file; // outlives `in`, which reads through it
    FormatInputPtr in;
    try {
        if (file.open(path) < 0)
            throw QuenError(L("The exported file cannot be opened."));
        in = openSource(path, file.io());
        in->flags |= AVFMT_FLAG_NOPARSE;
        file.setSkipping(true);
    } catch (const QuenError&) {
        if (why)
            *why = QStringLiteral("cannot open the file");
        throw QuenError(L("The exported file cannot be opened."));
    }
    if (qsizetype(in->nb_streams) != tracks.size())
        throw fail(
            QStringLiteral("%1 streams for %2 tracks").arg(in->nb_streams).arg(tracks.size()));
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVMediaType want =
            tracks[int(i)].type == MediaType::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        if (in->streams[i]->codecpar->codec_type != want)
            throw fail(QStringLiteral("stream %1 is not of the track's type").arg(i));
        if (tracks[int(i)].timeBaseNum <= 0 || tracks[int(i)].timeBaseDen <= 0)
            throw fail(QStringLiteral("track %1 has no time base").arg(i));
    }

    // What a player keeps: every packet the demuxer does not flag as discarded and that does
    // not end before the start; for sound, the samples the demuxer asks the decoder to skip
    // at the front or the end are not shown either.
    std::vector<StreamPackets> got(in->nb_streams);
    PacketPtr pkt = makePacket();
    if (!pkt)
        throw QuenError(L("Out of memory."));
    for (;;) {
        const int err = av_read_frame(in.get(), pkt.get());
        if (err == AVERROR_EOF)
            break;
        if (err < 0)
            throw fail(QStringLiteral("read error %1").arg(errorText(err)));
        const unsigned index = unsigned(pkt->stream_index);
        const bool discarded = (pkt->flags & AV_PKT_FLAG_DISCARD) || pkt->pts == AV_NOPTS_VALUE;
        if (index < in->nb_streams &&
            in->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (!discarded && pkt->pts >= 0)
                got[index].videoPts.push_back(pkt->pts);
        } else if (index < in->nb_streams) {
            const AVStream* st = in->streams[index];
            const int rate = st->codecpar->sample_rate;
            const AVRational sampleTb{1, std::max(rate, 1)};
            size_t size = 0;
            const uint8_t* skip =
                av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            int64_t skipEnd = 0;
            // The count to drop from the front starts at the packet that carries it and runs
            // on through the packets after it, discarded ones included, as the decoder drops
            // their samples too: an edit that starts inside the packet after a discarded one
            // is shown from its start.
            if (skip && size >= 8 && rate > 0) {
                got[index].skipping = int64_t(AV_RL32(skip));
                skipEnd = int64_t(AV_RL32(skip + 4));
            }
            const int64_t duration = std::max<int64_t>(pkt->duration, 0);
            const int64_t samples = rate > 0 ? av_rescale_q(duration, st->time_base, sampleTb) : 0;
            const int64_t dropped = std::min(got[index].skipping, samples);
            got[index].skipping -= dropped;
            if (!discarded) {
                const int64_t start = pkt->pts + av_rescale_q(dropped, sampleTb, st->time_base);
                const int64_t end =
                    pkt->pts + duration - av_rescale_q(skipEnd, sampleTb, st->time_base);
                if (end > 0 && end > start)
                    got[index].audio.push_back({std::max<int64_t>(start, 0), end});
            }
        }
        av_packet_unref(pkt.get());
    }

    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const ExpectedTrack& x = tracks[int(i)];
        const AVStream* st = in->streams[i];
        const AVRational tb = st->time_base;
        if (x.type == MediaType::video) {
            std::vector<int64_t> shown = got[i].videoPts;
            std::sort(shown.begin(), shown.end());
            std::vector<int64_t> wanted(x.framePts.begin(), x.framePts.end());
            std::sort(wanted.begin(), wanted.end());
            if (shown.size() != wanted.size())
                throw fail(QStringLiteral("video stream %1 shows %2 frames, the timeline %3")
                               .arg(i)
                               .arg(shown.size())
                               .arg(wanted.size()));
            for (size_t k = 0; k < shown.size(); ++k) {
                const Exact a = exact(shown[k], tb.num, tb.den);
                const Exact b = exact(wanted[k], x.timeBaseNum, x.timeBaseDen);
                if (!within(a, b, 0, 1) && !within(a, b, 1, 2 * kTimescale))
                    throw fail(
                        QStringLiteral("video stream %1 frame %2 at %3, its slot at %4 s")
                            .arg(i)
                            .arg(k)
                            .arg(describe(shown[k], tb))
                            .arg(double(wanted[k]) * x.timeBaseNum / x.timeBaseDen, 0, 'f', 6));
            }
            continue;
        }
        std::vector<Kept> packets = got[i].audio;
        std::stable_sort(packets.begin(), packets.end(),
                         [](const Kept& a, const Kept& b) { return a.start < b.start; });
        const int rate = st->codecpar->sample_rate;
        if (rate <= 0)
            throw fail(QStringLiteral("audio stream %1 has no sample rate").arg(i));
        // One sample, in the stream's time base (never less than one unit of it).
        const int64_t sample = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, rate}, tb));
        for (size_t k = 1; k < packets.size(); ++k)
            if (packets[k].start < packets[k - 1].end - sample)
                throw fail(QStringLiteral("audio stream %1 packets overlap at %2")
                               .arg(i)
                               .arg(describe(packets[k].start, tb)));
        const bool pcm = isPcm(st->codecpar->codec_id);
        for (int64_t want : x.pieceStarts) {
            const Exact w = exact(want, x.timeBaseNum, x.timeBaseDen);
            bool found = false;
            for (size_t k = 0; k < packets.size() && !found; ++k) {
                const Exact s = exact(packets[k].start, tb.num, tb.den);
                if (within(s, w, 1, rate)) {
                    found = true;
                } else if (pcm) {
                    // The piece starts inside this packet: fine when nothing is missing
                    // around it (the packet before, if any, ends where this one starts).
                    const Exact e = exact(packets[k].end, tb.num, tb.den);
                    const bool inside =
                        s.num * w.den < w.num * s.den && w.num * e.den < e.num * w.den;
                    found = inside;
                }
            }
            if (!found)
                throw fail(QStringLiteral("audio stream %1 has no piece starting at %2 s")
                               .arg(i)
                               .arg(double(want) * x.timeBaseNum / x.timeBaseDen, 0, 'f', 6));
        }
        if (pcm)
            for (size_t k = 1; k < packets.size(); ++k)
                if (packets[k].start > packets[k - 1].end + sample)
                    throw fail(QStringLiteral("audio stream %1 has a hole at %2")
                                   .arg(i)
                                   .arg(describe(packets[k - 1].end, tb)));
    }
}

} // namespace av::detail
