#include "av/asset.h"

#include "av/ffmpeg_util.h"
#include "av/input_formats.h"
#include "platform/error.h"
#include "platform/localization.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace av {

namespace {

// Opening and probing a local file takes milliseconds; this only stops pathological input.
constexpr int kOpenTimeLimitMs = 15000;
constexpr int kScanTimeLimitMs = 60000;
// Enough for the first packet of every track of an interleaved file.
constexpr int kEncryptionScanPackets = 256;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString text(const char* format, const QVariantList& values) {
    return L(QString::fromUtf8(format), values, "");
}

uint32_t fourCCFromTag(uint32_t tag) {
    // FFmpeg keeps tags little-endian (MKTAG); the subtype is the big-endian reading.
    return (tag & 0xff) << 24 | ((tag >> 8) & 0xff) << 16 | ((tag >> 16) & 0xff) << 8 | tag >> 24;
}

uint32_t proResSubtype(const AVCodecParameters* par) {
    // The sample entry names the variant; without one the profile does.
    static constexpr uint32_t kVariants[] = {fourCC("apco"), fourCC("apcs"), fourCC("apcn"),
                                             fourCC("apch"), fourCC("ap4h"), fourCC("ap4x")};
    const uint32_t tag = fourCCFromTag(par->codec_tag);
    for (uint32_t v : kVariants)
        if (tag == v)
            return v;
    if (par->profile >= FF_PROFILE_PRORES_PROXY && par->profile <= FF_PROFILE_PRORES_XQ)
        return kVariants[par->profile];
    return fourCC("apcn");
}

// The four-character code of a codec as the editor names it, independent of the container
// (Matroska, for one, stores no tag at all).
struct CodecCode {
    AVCodecID id;
    uint32_t code;
};
constexpr CodecCode kCodecCodes[] = {
    {AV_CODEC_ID_H264, fourCC("avc1")},
    {AV_CODEC_ID_HEVC, fourCC("hvc1")},
    {AV_CODEC_ID_MPEG4, fourCC("mp4v")},
    {AV_CODEC_ID_MJPEG, fourCC("jpeg")},
    {AV_CODEC_ID_MPEG1VIDEO, fourCC("mp1v")},
    {AV_CODEC_ID_MPEG2VIDEO, fourCC("mp2v")},
    {AV_CODEC_ID_H263, fourCC("h263")},
    {AV_CODEC_ID_VP8, fourCC("vp08")},
    {AV_CODEC_ID_VP9, fourCC("vp09")},
    {AV_CODEC_ID_AV1, fourCC("av01")},
    {AV_CODEC_ID_DNXHD, fourCC("AVdn")},
    {AV_CODEC_ID_PNG, fourCC("png ")},
    {AV_CODEC_ID_GIF, fourCC("gif ")},
    {AV_CODEC_ID_QTRLE, fourCC("rle ")},
    {AV_CODEC_ID_AAC, fourCC("aac ")},
    {AV_CODEC_ID_AAC_LATM, fourCC("aac ")},
    {AV_CODEC_ID_MP3, fourCC(".mp3")},
    {AV_CODEC_ID_MP2, fourCC(".mp2")},
    {AV_CODEC_ID_MP1, fourCC(".mp1")},
    {AV_CODEC_ID_AC3, fourCC("ac-3")},
    {AV_CODEC_ID_EAC3, fourCC("ec-3")},
    {AV_CODEC_ID_ALAC, fourCC("alac")},
    {AV_CODEC_ID_FLAC, fourCC("flac")},
    {AV_CODEC_ID_OPUS, fourCC("opus")},
    {AV_CODEC_ID_VORBIS, fourCC("vorb")},
    {AV_CODEC_ID_AMR_NB, fourCC("samr")},
    {AV_CODEC_ID_AMR_WB, fourCC("sawb")},
    // Companded telephone audio is not linear PCM, though FFmpeg files it under pcm_.
    {AV_CODEC_ID_PCM_ALAW, fourCC("alaw")},
    {AV_CODEC_ID_PCM_MULAW, fourCC("ulaw")},
};

// A QuickTime or MP4 video track names its kind in its sample entry, which FFmpeg keeps as the
// tag: hev1 and hvc1 (or avc3 and avc1) carry the same codec but may not share an output
// track, so the code is taken as it stands. 0 when there is none to take.
uint32_t sampleEntryCode(const AVFormatContext* fmt, const AVCodecParameters* par) {
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || !isIsoMedia(fmt->iformat))
        return 0;
    const uint32_t code = fourCCFromTag(par->codec_tag);
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = (code >> shift) & 0xff;
        if (c < 0x20 || c > 0x7e)
            return 0;
    }
    return code;
}

// 0 for codecs without a customary code. Audio keeps the codec's code ("aac " for an mp4a
// entry), as the format, not the entry, names an audio kind.
uint32_t codecSubtype(const AVFormatContext* fmt, const AVCodecParameters* par) {
    if (par->codec_id == AV_CODEC_ID_PRORES)
        return proResSubtype(par);
    if (const uint32_t entry = sampleEntryCode(fmt, par))
        return entry;
    for (const CodecCode& c : kCodecCodes)
        if (c.id == par->codec_id)
            return c.code;
    // Every other pcm_* codec is linear PCM of some depth and byte order.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    if (desc && desc->type == AVMEDIA_TYPE_AUDIO && desc->name &&
        std::string_view(desc->name).starts_with("pcm_"))
        return fourCC("lpcm");
    return 0;
}

int quarterTurns(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix gives the counter-clockwise angle; we store the clockwise turn to apply.
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
    if (!std::isfinite(ccw))
        return 0;
    const double cw = std::fmod(std::fmod(-ccw, 360.0) + 360.0, 360.0);
    return int(std::lround(cw / 90.0) % 4) * 90;
}

QSize displaySize(AVFormatContext* fmt, AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    int w = std::max(par->width, 0);
    const int h = std::max(par->height, 0);
    const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, nullptr);
    if (w > 0 && sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        const double scaled = std::round(double(w) * sar.num / sar.den);
        if (std::isfinite(scaled) && scaled >= 1 && scaled <= 65536)
            w = int(scaled);
    }
    return QSize(w, h);
}

double nominalRate(const AVStream* st) {
    for (AVRational r : {st->avg_frame_rate, st->r_frame_rate})
        if (r.num > 0 && r.den > 0)
            return av_q2d(r);
    return 0;
}

// What analysing an MP4 or QuickTime file's streams found, to open the same file again
// without analysing it (which decodes pictures: tens of milliseconds for high-rate video).
struct StreamFacts {
    AVCodecParameters* par = nullptr; // owned
    AVRational timeBase{0, 1};
    int64_t start = AV_NOPTS_VALUE;
    int64_t duration = AV_NOPTS_VALUE;
    AVRational avgFrameRate{0, 1};
    AVRational realFrameRate{0, 1};
};
struct FileFacts {
    const AVInputFormat* format = nullptr;
    std::vector<StreamFacts> streams;
    int64_t start = AV_NOPTS_VALUE;
    int64_t duration = AV_NOPTS_VALUE;
    double durationSeconds = 0;
    double startSeconds = 0;
    QList<AssetTrack> tracks;
    FileFacts() = default;
    FileFacts(const FileFacts&) = delete;
    FileFacts& operator=(const FileFacts&) = delete;
    ~FileFacts() {
        for (StreamFacts& s : streams)
            avcodec_parameters_free(&s.par);
    }
};

// One version of a file: where it lies and when it last changed. Empty when it cannot be told.
QByteArray fileIdentity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QFile::encodeName(path) + '\0' +
           QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) +
           ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

// The facts of the files analysed last, so that the filmstrip, the waveform or a reader opening
// a file the import has just analysed does not analyse it again. A file that changed (another
// size or time) is another version and analysed anew.
class KnownFiles {
public:
    std::shared_ptr<const FileFacts> find(const QByteArray& identity) {
        if (identity.isEmpty())
            return {};
        QMutexLocker lock(&m_lock);
        for (const auto& [id, facts] : m_known)
            if (id == identity)
                return facts;
        return {};
    }
    void keep(const QByteArray& identity, std::shared_ptr<const FileFacts> facts) {
        if (identity.isEmpty() || !facts)
            return;
        QMutexLocker lock(&m_lock);
        for (auto it = m_known.begin(); it != m_known.end(); ++it)
            if (it->first == identity) {
                m_known.erase(it);
                break;
            }
        m_known.emplace_back(identity, std::move(facts));
        while (m_known.size() > kKept)
            m_known.pop_front();
    }

private:
    static constexpr size_t kKept = 256; // a few hundred bytes each
    QMutex m_lock;
    std::deque<std::pair<QByteArray, std::shared_ptr<const FileFacts>>> m_known;
};

KnownFiles& knownFiles() {
    static KnownFiles known;
    return known;
}

} // namespace

struct Asset::Impl {
    QString path;
    QString name;
    std::atomic<int64_t> deadlineNs{0};
    std::atomic<bool> timedOut{false};
    double duration = 0;
    double start = 0;
    QList<AssetTrack> tracks;
    QHash<int, QList<int64_t>> keyframes;
    std::shared_ptr<const FileFacts> facts; // MP4 and QuickTime: what the analysis found
    FormatInputPtr fmt; // last, so it closes first: its interrupt callback reads the above

    static int interrupt(void* opaque) {
        auto* self = static_cast<Impl*>(opaque);
        const int64_t deadline = self->deadlineNs.load(std::memory_order_relaxed);
        if (deadline != 0 && nowNs() > deadline) {
            self->timedOut.store(true, std::memory_order_relaxed);
            return 1;
        }
        return 0;
    }

    void setTimeLimit(int ms) {
        timedOut.store(false, std::memory_order_relaxed);
        deadlineNs.store(ms > 0 ? nowNs() + int64_t(ms) * 1000000 : 0, std::memory_order_relaxed);
    }

    [[noreturn]] void fail(const char* format, int err = 0) const {
        if (err == AVERROR_EXIT && timedOut.load())
            throw QuenError(text("Reading “%@” took too long.", {name}));
        if (err != 0)
            throw QuenError(text(format, {name, errorText(err)}));
        throw QuenError(text(format, {name}));
    }

    void checkFile() const {
        const QFileInfo info(path);
        if (!info.exists())
            fail("“%@” does not exist.");
        if (!info.isFile())
            fail("“%@” is not a regular file.");
        if (!info.isReadable())
            fail("“%@” cannot be read: permission denied.");
        if (info.size() == 0)
            fail("“%@” is empty.");
    }

    void open() {
        const QByteArray identity = fileIdentity(path);
        openInput();
        if (const std::shared_ptr<const FileFacts> known = knownFiles().find(identity);
            known && adopt(known))
            return;
        analyse();
        knownFiles().keep(identity, facts);
    }

    // The container's header alone; the time limit it sets stays for the analysis.
    void openInput() {
        checkFile();
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw)
            throw QuenError(text("Out of memory opening “%@”.", {name}));
        raw->interrupt_callback.callback = &Impl::interrupt;
        raw->interrupt_callback.opaque = this;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        setTimeLimit(kOpenTimeLimitMs);
        // The explicit file: prefix keeps a ':' in the path from naming another protocol.
        const QByteArray url = "file:" + QFile::encodeName(path);
        int err = avformat_open_input(&raw, url.constData(), nullptr, &opts);
        av_dict_free(&opts);
        if (err < 0) // avformat_open_input frees the context on failure
            fail("Could not open “%@”: %@", err);
        fmt.reset(raw);
        if (!isMediaContainer(fmt->iformat))
            fail("Could not open “%@”: it is not a movie or audio file.");
    }

    // Under the time limit openInput() set.
    void analyse() {
        // Stream analysis opens decoders; cap their picture size like every later decoder.
        std::vector<AVDictionary*> streamOpts(fmt->nb_streams, nullptr);
        for (auto& o : streamOpts)
            av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
        const int err =
            avformat_find_stream_info(fmt.get(), streamOpts.empty() ? nullptr : streamOpts.data());
        for (auto& o : streamOpts)
            av_dict_free(&o);
        if (err < 0)
            fail("Could not read the media in “%@”: %@", err);
        setTimeLimit(0);

        readDuration();
        readTracks();
        if (hasEncryptedTrack())
            fail("“%@” is protected by encryption and cannot be opened.");
        keepFacts();
    }

    // For a container whose header describes every stream completely.
    void keepFacts() {
        if (!isIsoMedia(fmt->iformat))
            return;
        auto f = std::make_shared<FileFacts>();
        f->format = fmt->iformat;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            StreamFacts& sf = f->streams.emplace_back();
            sf.par = avcodec_parameters_alloc();
            if (!sf.par || avcodec_parameters_copy(sf.par, st->codecpar) < 0)
                return; // kept nowhere: the next open analyses again
            sf.timeBase = st->time_base;
            sf.start = st->start_time;
            sf.duration = st->duration;
            sf.avgFrameRate = st->avg_frame_rate;
            sf.realFrameRate = st->r_frame_rate;
        }
        f->start = fmt->start_time;
        f->duration = fmt->duration;
        f->durationSeconds = duration;
        f->startSeconds = start;
        f->tracks = tracks;
        facts = std::move(f);
    }

    // The facts an analysis of this file found, in place of analysing its streams, when the
    // header opened now still describes the same streams; false (nothing changed) otherwise.
    bool adopt(const std::shared_ptr<const FileFacts>& f) {
        bool same = f && isIsoMedia(fmt->iformat) && fmt->iformat == f->format &&
                    fmt->nb_streams == f->streams.size();
        for (unsigned i = 0; same && i < fmt->nb_streams; ++i) {
            const AVStream* a = fmt->streams[i];
            const StreamFacts& b = f->streams[i];
            same = a->codecpar->codec_type == b.par->codec_type &&
                   a->codecpar->codec_id == b.par->codec_id && av_cmp_q(a->time_base, b.timeBase) == 0;
        }
        if (!same)
            return false;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVStream* a = fmt->streams[i];
            const StreamFacts& b = f->streams[i];
            if (avcodec_parameters_copy(a->codecpar, b.par) < 0)
                throw QuenError(text("Out of memory opening “%@”.", {name}));
            a->start_time = b.start;
            a->duration = b.duration;
            a->avg_frame_rate = b.avgFrameRate;
            a->r_frame_rate = b.realFrameRate;
        }
        fmt->start_time = f->start;
        fmt->duration = f->duration;
        duration = f->durationSeconds;
        start = f->startSeconds;
        tracks = f->tracks;
        facts = f;
        setTimeLimit(0);
        return true;
    }

    // The facts of `o`, an Impl open on the same file, in place of analysing the streams: for
    // a container whose header describes every stream completely, when it still describes the
    // same ones. Otherwise the file is analysed in full.
    void reopen(const Impl& o) {
        openInput();
        if (!adopt(o.facts))
            analyse();
    }

    // Encrypted samples decode to noise, and a copy of them without their protection boxes
    // plays nowhere. A track with key data in its header says so there; an MP4 track
    // encrypted without one (no pssh box) shows it only on its samples, so the first packet of
    // every track is looked at.
    bool hasEncryptedTrack() {
        std::vector<bool> pending(fmt->nb_streams, false);
        int left = 0;
        for (const AssetTrack& t : tracks) {
            const AVStream* st = fmt->streams[t.streamIndex];
            if (av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) ||
                av_dict_get(st->metadata, "enc_key_id", nullptr, 0)) // Matroska, WebM
                return true;
            pending[size_t(t.streamIndex)] = true;
            ++left;
        }
        if (left == 0 || !isIsoMedia(fmt->iformat))
            return false;
        PacketPtr pkt = makePacket();
        if (!pkt)
            return false;
        bool encrypted = false;
        setTimeLimit(kOpenTimeLimitMs);
        for (int read = 0; left > 0 && read < kEncryptionScanPackets && !encrypted; ++read) {
            if (av_read_frame(fmt.get(), pkt.get()) < 0)
                break;
            const auto index = size_t(pkt->stream_index);
            if (index < pending.size() && pending[index]) {
                pending[index] = false;
                --left;
                encrypted =
                    av_packet_get_side_data(pkt.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr);
            }
            av_packet_unref(pkt.get());
        }
        // Readers that come later seek first, but leave the demuxer where it began anyway.
        avformat_seek_file(fmt.get(), -1, INT64_MIN, 0, INT64_MAX, 0);
        setTimeLimit(0);
        return encrypted;
    }

    void readDuration() {
        double seconds = NAN;
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0) {
            seconds = double(fmt->duration) / AV_TIME_BASE;
        } else {
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                const AVStream* st = fmt->streams[i];
                if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
                    const double s = double(st->duration) * av_q2d(st->time_base);
                    seconds = std::isfinite(seconds) ? std::max(seconds, s) : s;
                }
            }
        }
        if (!std::isfinite(seconds) || seconds < 0)
            fail("The duration of “%@” is unknown.");
        duration = seconds;
        if (fmt->start_time != AV_NOPTS_VALUE && fmt->start_time > 0)
            start = double(fmt->start_time) / AV_TIME_BASE;
    }

    void readTracks() {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVStream* st = fmt->streams[i];
            const AVCodecParameters* par = st->codecpar;
            AssetTrack t;
            t.streamIndex = int(i);
            t.subtype = codecSubtype(fmt.get(), par);
            t.timeBase = {st->time_base.num, st->time_base.den};
            if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                t.type = MediaType::video;
                t.naturalSize = displaySize(fmt.get(), st);
                t.rotation = quarterTurns(st);
                t.nominalFrameRate = nominalRate(st);
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                t.type = MediaType::audio;
                t.naturalSize = QSize(0, 0);
            } else {
                continue;
            }
            tracks << t;
        }
    }

    QList<int64_t> scanKeyframes(int streamIndex) {
        QList<int64_t> out;
        AVStream* st = fmt->streams[streamIndex];
        const int64_t begin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        setTimeLimit(kScanTimeLimitMs);
        if (av_seek_frame(fmt.get(), streamIndex, begin, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(fmt.get(), -1, INT64_MIN, 0, INT64_MAX, 0);
        PacketPtr pkt = makePacket();
        int err = 0;
        while (pkt && (err = av_read_frame(fmt.get(), pkt.get())) >= 0) {
            if (pkt->stream_index == streamIndex && (pkt->flags & AV_PKT_FLAG_KEY)) {
                const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
                if (ts != AV_NOPTS_VALUE)
                    out << ts;
            }
            av_packet_unref(pkt.get());
        }
        const bool complete = err == AVERROR_EOF;
        av_seek_frame(fmt.get(), streamIndex, begin, AVSEEK_FLAG_BACKWARD);
        setTimeLimit(0);
        return complete ? out : QList<int64_t>{};
    }
};

Asset::Asset(const QUrl& url) : d(std::make_unique<Impl>()) {
    d->name = url.fileName();
    if (!url.isLocalFile() || (!url.host().isEmpty() && url.host() != u"localhost"))
        throw QuenError(text("Only local files can be opened: %@",
                             {url.toDisplayString(QUrl::RemoveUserInfo)}));
    d->path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    d->open();
}

Asset::Asset(const QString& localPath) : d(std::make_unique<Impl>()) {
    if (localPath.isEmpty())
        throw QuenError(text("No file was given.", {}));
    d->path = QFileInfo(localPath).absoluteFilePath();
    d->name = QFileInfo(localPath).fileName();
    d->open();
}

Asset::Asset(const Asset& opened, SameFile) : d(std::make_unique<Impl>()) {
    d->path = opened.d->path;
    d->name = opened.d->name;
    d->reopen(*opened.d);
}

Asset::~Asset() = default;

const QString& Asset::path() const {
    return d->path;
}
double Asset::durationSeconds() const {
    return d->duration;
}
double Asset::startSeconds() const {
    return d->start;
}
const QList<AssetTrack>& Asset::tracks() const {
    return d->tracks;
}

QList<AssetTrack> Asset::tracks(MediaType type) const {
    QList<AssetTrack> out;
    for (const AssetTrack& t : d->tracks)
        if (t.type == type)
            out << t;
    return out;
}

const AssetTrack* Asset::firstTrack(MediaType type) const {
    for (const AssetTrack& t : d->tracks)
        if (t.type == type)
            return &t;
    return nullptr;
}

QList<int64_t> Asset::keyframeTimestamps(int streamIndex) {
    if (streamIndex < 0 || unsigned(streamIndex) >= d->fmt->nb_streams)
        return {};
    if (auto it = d->keyframes.constFind(streamIndex); it != d->keyframes.constEnd())
        return *it;
    AVStream* st = d->fmt->streams[streamIndex];
    QList<int64_t> out;
    // A demuxer with a generic index only knows the packets it has read so far: scan instead.
    const bool fullIndex = !(d->fmt->iformat->flags & AVFMT_GENERIC_INDEX);
    const int count = fullIndex ? avformat_index_get_entries_count(st) : 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && (e->flags & AVINDEX_KEYFRAME) && !(e->flags & AVINDEX_DISCARD_FRAME))
            out << e->timestamp;
    }
    if (out.isEmpty())
        out = d->scanKeyframes(streamIndex);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    d->keyframes.insert(streamIndex, out);
    return out;
}

const AVCodecParameters* Asset::codecParameters(int streamIndex) const {
    if (streamIndex < 0 || unsigned(streamIndex) >= d->fmt->nb_streams)
        return nullptr;
    return d->fmt->streams[streamIndex]->codecpar;
}

AVFormatContext* Asset::formatContext() const {
    return d->fmt.get();
}

void Asset::setTimeLimit(int milliseconds) {
    d->setTimeLimit(milliseconds);
}
bool Asset::timedOut() const {
    return d->timedOut.load();
}

} // namespace av
