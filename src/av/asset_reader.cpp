#include "av/asset_reader.h"

#include "av/composition_reader_io.h"
#include "av/ffmpeg_util.h"
#include "av/input_formats.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace av {

namespace {

// Large enough for 8K pictures; a file that claims more is refused by the decoder rather
// than allowed to allocate without limit.
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Sums the sizes of the buffers behind the frame, not its visible area, so row padding and
// alignment count too. That is what holding the frame really costs in memory.
int64_t frameBytes(const AVFrame* f) {
    int64_t total = 0;
    for (AVBufferRef* b : f->buf) {
        if (b)
            total += int64_t(b->size);
    }
    for (int i = 0; i < f->nb_extended_buf; ++i)
        total += int64_t(f->extended_buf[i]->size);
    return total;
}

// The pictures of one reader that decodes into memory of its own: each mapped straight from
// the system, and on its last reference either kept for the next picture of the same size or
// unmapped. Pictures are kept while those in use and those kept together stay within the
// caller's limit, so a steady stream of pictures costs no fresh page faults (the kernel clears
// every new page) and none of the unmapping that stops every thread of the process, and
// memory above the limit goes back at once. Shared by the reader and every picture it gave
// out, so a picture may outlive its reader.
class PicturePool {
public:
    explicit PicturePool(int64_t keptLimit) : m_limit(std::max<int64_t>(keptLimit, 0)) {}
    ~PicturePool() {
        for (const auto& [p, length] : m_idle)
            munmap(p, length);
    }
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    void* take(size_t length) {
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                if (it->second == length) {
                    void* p = it->first;
                    m_idle.erase(it);
                    m_idleBytes -= int64_t(length);
                    m_usedBytes += int64_t(length);
                    return p;
                }
            }
            m_usedBytes += int64_t(length);
        }
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::lock_guard lock(m_mutex);
            m_usedBytes -= int64_t(length);
            return nullptr;
        }
        return p;
    }

    void give(void* p, size_t length) {
        {
            std::lock_guard lock(m_mutex);
            m_usedBytes -= int64_t(length);
            if (m_usedBytes + m_idleBytes + int64_t(length) <= m_limit) {
                m_idle.emplace_back(p, length);
                m_idleBytes += int64_t(length);
                return;
            }
        }
        munmap(p, length);
    }

private:
    const int64_t m_limit;
    std::mutex m_mutex;
    std::vector<std::pair<void*, size_t>> m_idle;
    int64_t m_idleBytes = 0;
    int64_t m_usedBytes = 0;
};

// What a picture's buffer keeps: its pool (alive while any picture is) and its length.
struct PoolPicture {
    std::shared_ptr<PicturePool> pool;
    size_t length = 0;
};

void returnPicture(void* opaque, uint8_t* data) {
    std::unique_ptr<PoolPicture> picture(static_cast<PoolPicture*>(opaque));
    picture->pool->give(data, picture->length);
}

// A picture in memory of its own, from the reader's picture pool (the decoder's opaque): pictures
// freed one by one on other threads neither wait for the rest of a decoder's pool nor linger in
// the allocator's per-thread arenas. Laid out as the decoder's own pool lays it out (rows
// widened until every plane is aligned as the decoder asks, padded end).
int separatePicture(AVCodecContext* c, AVFrame* f, int flags) {
    if (!(c->codec->capabilities & AV_CODEC_CAP_DR1))
        return avcodec_default_get_buffer2(c, f, flags);
    const auto format = AVPixelFormat(f->format);
    int width = f->width;
    int height = f->height;
    int rowAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(c, &width, &height, rowAlign);
    int rows[4] = {};
    for (bool aligned = false; !aligned; width += width & ~(width - 1)) {
        if (width <= 0 || width > (1 << 20) || av_image_fill_linesizes(rows, format, width) < 0)
            return avcodec_default_get_buffer2(c, f, flags);
        aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (rowAlign[i] <= 0 || rows[i] % rowAlign[i] == 0);
    }
    ptrdiff_t pitches[4];
    for (int i = 0; i < 4; ++i)
        pitches[i] = rows[i];
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, pitches) < 0)
        return avcodec_default_get_buffer2(c, f, flags);
    constexpr size_t kAlign = 64;
    size_t offsets[4] = {};
    size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        offsets[i] = length;
        length = (length + sizes[i] + kAlign - 1) & ~(kAlign - 1);
    }
    length += kAlign + AV_INPUT_BUFFER_PADDING_SIZE; // decoders may read a little past the end
    const std::shared_ptr<PicturePool>& pool = *static_cast<std::shared_ptr<PicturePool>*>(c->opaque);
    auto picture = std::make_unique<PoolPicture>(PoolPicture{pool, length});
    void* memory = pool->take(length);
    if (!memory)
        return AVERROR(ENOMEM);
    auto* base = static_cast<uint8_t*>(memory);
    f->buf[0] = av_buffer_create(base, int(std::min<size_t>(length, INT_MAX)), returnPicture,
                                 picture.get(), 0);
    if (!f->buf[0]) {
        pool->give(memory, length);
        return AVERROR(ENOMEM);
    }
    picture.release(); // the buffer owns it now
    for (int i = 0; i < 4; ++i) {
        f->data[i] = sizes[i] > 0 ? base + offsets[i] : nullptr;
        f->linesize[i] = rows[i];
    }
    f->extended_data = f->data;
    return 0;
}

// separatePicture may run on every frame thread at once: it reads the context only and keeps
// its one shared list under a lock. libavcodec before 60 still asks to be told so, or it
// serialises the calls through the main decoding thread and says so on the terminal; from 60
// on every callback must be thread-safe and the field is gone.
void markThreadSafe(AVCodecContext* ctx) {
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#else
    (void)ctx;
#endif
}

// FFmpeg presents cover art as a video stream. Without the disposition test a song with an
// embedded image would count as having a video track.
bool isPictureStream(const AVStream* st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

} // namespace

// ---- DecodedFrame ---------------------------------------------------------------------

struct DecodedFrame::Data {
    // Shared by the copies of a DecodedFrame: copying one costs a reference, not pixels, and the
    // picture is freed with the last copy.
    FramePtr frame;
    int64_t bytes = 0;
    int64_t pts = 0;    // in the track's time base
    int64_t origin = 0; // asset time 0, in the same units
    AVRational timeBase{1, 1};
};

DecodedFrame::DecodedFrame() = default;
DecodedFrame::~DecodedFrame() = default;
DecodedFrame::DecodedFrame(const DecodedFrame&) = default;
DecodedFrame& DecodedFrame::operator=(const DecodedFrame&) = default;
DecodedFrame::DecodedFrame(DecodedFrame&&) noexcept = default;
DecodedFrame& DecodedFrame::operator=(DecodedFrame&&) noexcept = default;

// The decoded pixel dimensions; neither the sample aspect ratio nor a rotation is applied. A
// default-constructed or moved-from frame gives an invalid size, and the other accessors give 0 or
// null.
QSize DecodedFrame::size() const {
    return m_data ? QSize(m_data->frame->width, m_data->frame->height) : QSize();
}
int64_t DecodedFrame::byteSize() const {
    return m_data ? m_data->bytes : 0;
}
// Subtracting the origin makes the result asset time: pts 93000 with origin 3000 and a time base
// of 1/90000 is 1.0 second.
double DecodedFrame::seconds() const {
    return m_data ? double(m_data->pts - m_data->origin) * av_q2d(m_data->timeBase) : 0;
}
int64_t DecodedFrame::timestamp() const {
    return m_data ? m_data->pts : 0;
}
// Converts the given time into track ticks, with the same rounding readVideo applies to its range,
// and compares integers instead of doubles. With origin 0 and a time base of 1/90000, time 1 at
// timescale 30 becomes 3000, so a picture at pts 3000 yields 0. An empty frame or a timescale that
// is not positive also yields 0.
int DecodedFrame::compareTime(int64_t time, int timescale) const {
    if (!m_data || timescale <= 0)
        return 0;
    const int64_t bound =
        m_data->origin + av_rescale_q(time, AVRational{1, timescale}, m_data->timeBase);
    return m_data->pts < bound ? -1 : m_data->pts > bound ? 1 : 0;
}
// A borrowed AVFrame pointer, valid while some copy of this DecodedFrame lives; the caller must
// not free it.
const void* DecodedFrame::nativeFrame() const {
    return m_data ? m_data->frame.get() : nullptr;
}

// ---- AssetReader ----------------------------------------------------------------------

struct AssetReader::Impl {
    FormatInputPtr fmt;
    int videoIndex = -1;
    int audioIndex = -1;
    int64_t originMicros = 0; // the file's start time; asset time 0 maps to it
    double duration = 0;
    QString error;
    bool moved = false; // a read has moved the demuxer from the file's start
    int videoThreads = 0;
    // Set when pictures are decoded into memory of their own; the decoders' opaque points here.
    std::shared_ptr<PicturePool> pictures;
    CodecContextPtr videoDecoder; // kept between video reads

    // Start times are in microseconds and packets in stream ticks: 1400000 at a time base of
    // 1/90000 becomes 126000.
    int64_t originIn(AVRational tb) const { return av_rescale_q(originMicros, AV_TIME_BASE_Q, tb); }

    // Reads only the packets of one stream: the demuxer can skip the others.
    void selectOnly(int index) {
        // Sets the streams in both directions, because an earlier read may have discarded the one
        // needed now. A demuxer may still return packets of other streams, so the read loops check
        // the index as well.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    // Back to the first packet of the file. Demuxers differ in what a seek before the
    // first index entry does, so try the common forms.
    int seekToBeginning() {
        // Straight after open the demuxer still delivers from the first packet, so no seek is made
        // and a file that cannot seek can be read once.
        if (!moved)
            return 0;
        // Each form is tried only when the one before it failed, and the caller sees the result of
        // the last attempt.
        int ret = avformat_seek_file(fmt.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
        if (ret < 0)
            ret = av_seek_frame(fmt.get(), -1, INT64_MIN, AVSEEK_FLAG_BACKWARD);
        if (ret < 0 && fmt->pb && (fmt->iformat->flags & AVFMT_NOBINSEARCH) == 0)
            ret = av_seek_frame(fmt.get(), -1, 0, AVSEEK_FLAG_BYTE);
        return ret;
    }

    CodecContextPtr makeDecoder(int index, ReadStatus* status) {
        const AVStream* st = fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!ctx) {
            error = QStringLiteral("no decoder for the track's codec");
            *status = ReadStatus::decoderUnavailable;
            return nullptr;
        }
        int ret = avcodec_parameters_to_context(ctx.get(), st->codecpar);
        if (ret >= 0) {
            ctx->pkt_timebase = st->time_base;
            ctx->thread_count = 0; // one per core
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                ctx->thread_count = std::max(videoThreads, 0);
                if (pictures) {
                    ctx->opaque = &pictures;
                    ctx->get_buffer2 = separatePicture;
                    markThreadSafe(ctx.get());
                }
            }
            AVDictionary* opts = nullptr;
            av_dict_set_int(&opts, "max_pixels", kMaxPixels, 0);
            ret = avcodec_open2(ctx.get(), codec, &opts);
            av_dict_free(&opts);
        }
        if (ret < 0) {
            error = av::errorText(ret);
            *status = ReadStatus::decoderRejected;
            return nullptr;
        }
        return ctx;
    }
};

AssetReader::AssetReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AssetReader::~AssetReader() = default;

// Reports failure by returning null, with the reason in *error when the caller passed a pointer.
// Durations that are unknown count as failure, so an opened reader has a finite, non-negative one.
std::unique_ptr<AssetReader> AssetReader::open(const QString& path, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::unique_ptr<AssetReader>();
    };
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return fail(QStringLiteral("the file does not exist or cannot be read"));

    // The file protocol alone: a name can never make the demuxer reach elsewhere.
    const QByteArray address = "file:" + info.absoluteFilePath().toUtf8();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // On failure FFmpeg frees the context itself. From the reset below onwards impl owns it, so
    // the later early returns close the file.
    int ret = avformat_open_input(&raw, address.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return fail(av::errorText(ret));
    auto impl = std::make_unique<Impl>();
    impl->fmt.reset(raw);
    // Checked before stream analysis, which may open decoders, so that other formats get no
    // further than the header.
    if (!isMediaContainer(raw->iformat))
        return fail(QStringLiteral("the file is not a movie or audio file"));
    ret = avformat_find_stream_info(raw, nullptr);
    if (ret < 0)
        return fail(av::errorText(ret));

    // The first stream of each kind wins; further video or audio tracks are ignored by this
    // reader.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        if (impl->videoIndex < 0 && isPictureStream(st))
            impl->videoIndex = int(i);
        if (impl->audioIndex < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            impl->audioIndex = int(i);
    }
    if (raw->start_time != AV_NOPTS_VALUE)
        impl->originMicros = raw->start_time;

    // The value -1 stands for a duration the container does not give, which the next test turns
    // into a failure.
    double duration = -1;
    if (raw->duration != AV_NOPTS_VALUE && raw->duration >= 0)
        duration = double(raw->duration) / AV_TIME_BASE;
    if (!std::isfinite(duration) || duration < 0)
        return fail(QStringLiteral("the media's duration is unknown"));
    impl->duration = duration;
    return std::unique_ptr<AssetReader>(new AssetReader(std::move(impl)));
}

double AssetReader::durationSeconds() const {
    return m_impl->duration;
}
QString AssetReader::errorText() const {
    return m_impl->error;
}

std::optional<VideoTrackInfo> AssetReader::video() const {
    if (m_impl->videoIndex < 0)
        return std::nullopt;
    const AVStream* st = m_impl->fmt->streams[m_impl->videoIndex];
    const AVCodecParameters* par = st->codecpar;
    VideoTrackInfo v;
    if (par->width > 0 && par->height > 0)
        v.size = QSize(par->width, par->height);
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        v.frameRate = float(av_q2d(rate));
    v.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
    v.rotation = io::rotationDegrees(m_impl->fmt->streams[m_impl->videoIndex]);
    if (!v.size.isEmpty()) {
        const auto format = AVPixelFormat(par->format);
        const int bytes = format == AV_PIX_FMT_NONE
                              ? -1
                              : av_image_get_buffer_size(format, par->width, par->height, 64);
        // An unknown format is counted as four bytes a pixel: better too big than too small.
        v.bytesPerFrame = bytes > 0 ? bytes : int64_t(par->width) * par->height * 4;
    }
    return v;
}

std::optional<AudioTrackInfo> AssetReader::audio() const {
    if (m_impl->audioIndex < 0)
        return std::nullopt;
    const AVStream* st = m_impl->fmt->streams[m_impl->audioIndex];
    AudioTrackInfo a;
    a.sampleRate = std::max(st->codecpar->sample_rate, 0);
    a.channels = std::max(st->codecpar->ch_layout.nb_channels, 0);
    a.durationSeconds = m_impl->duration;
    // The track's own length may differ from the container's, so it replaces the container value
    // when the stream states one.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const double d = double(st->duration) * av_q2d(st->time_base);
        if (std::isfinite(d))
            a.durationSeconds = d;
    }
    return a;
}

ReadStatus AssetReader::readVideo(int64_t start, int64_t end, int timescale, Lead lead,
                                  const FrameSink& sink, int64_t referencedBefore) {
    Impl& d = *m_impl;
    d.error.clear();
    if (d.videoIndex < 0) {
        d.error = QStringLiteral("no video track");
        return ReadStatus::noTrack;
    }
    if (timescale <= 0) {
        d.error = QStringLiteral("bad time scale");
        return ReadStatus::seekFailed;
    }
    AVStream* st = d.fmt->streams[d.videoIndex];
    const AVRational tb = st->time_base;
    const AVRational scale{1, timescale};
    const int64_t origin = d.originIn(tb);
    const int64_t startTs = origin + av_rescale_q(start, scale, tb);
    const int64_t endTs = end == kToEnd ? INT64_MAX : origin + av_rescale_q(end, scale, tb);
    // Only where the stream marks its unreferenced pictures, and never inside the range.
    const AVCodecID codec = st->codecpar->codec_id;
    const bool marksReferences = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    const int64_t skipTs = !marksReferences || referencedBefore == kAllPictures
                               ? INT64_MIN
                               : std::min(origin + av_rescale_q(referencedBefore, scale, tb),
                                          startTs);

    ReadStatus status = ReadStatus::completed;
    // The reader's decoder, flushed at every seek below, serves read after read: a new one
    // would allocate (and fault in) its tables and picture pools all over again.
    CodecContextPtr dec = std::move(d.videoDecoder);
    if (!dec)
        dec = d.makeDecoder(d.videoIndex, &status);
    if (!dec)
        return status;
    struct KeepDecoder {
        Impl& d;
        CodecContextPtr& dec;
        ~KeepDecoder() { d.videoDecoder = std::move(dec); }
    } keep{d, dec};
    dec->skip_frame = AVDISCARD_DEFAULT;
    d.selectOnly(d.videoIndex);

    PacketPtr pkt = makePacket();
    FramePtr frame = makeFrame();
    const int64_t second = std::max<int64_t>(av_rescale_q(1, AVRational{1, 1}, tb), 1);
    int64_t target = startTs;
    int64_t backoff = second;
    bool fromBeginning = false;

    // A keyframe whose decode time is before the target can still present after it; when
    // the first picture comes later than the range start, seek further back and retry.
    for (;;) {
        int ret = fromBeginning
                      ? -1
                      : av_seek_frame(d.fmt.get(), d.videoIndex, target, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) {
            // Before the first keyframe, or a demuxer that cannot seek there: read from
            // the top, which is always a valid start.
            d.moved = true;
            ret = d.seekToBeginning();
            fromBeginning = true;
        }
        d.moved = true;
        if (ret < 0) {
            d.error = av::errorText(ret);
            return ReadStatus::seekFailed;
        }
        avcodec_flush_buffers(dec.get());

        FramePtr pending; // latest picture before the start: on screen at the start
        bool first = true;
        bool leadDone = lead != Lead::frameAtStart;
        bool retry = false;

        auto deliver = [&](FramePtr f) -> bool {
            auto data = std::make_shared<DecodedFrame::Data>();
            data->bytes = frameBytes(f.get());
            data->pts = f->best_effort_timestamp;
            data->origin = origin;
            data->timeBase = tb;
            data->frame = std::move(f);
            DecodedFrame out;
            out.m_data = std::move(data);
            if (sink(std::move(out)))
                return true;
            status = ReadStatus::stopped;
            return false;
        };
        auto takeCurrent = [&]() {
            FramePtr f = makeFrame();
            av_frame_move_ref(f.get(), frame.get());
            return f;
        };
        // Returns false when reading must end (range done, stop or retry).
        auto take = [&]() -> bool {
            const int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) {
                av_frame_unref(frame.get());
                return true;
            }
            if (first) {
                first = false;
                if (pts > startTs && !fromBeginning && target > origin) {
                    retry = true;
                    return false;
                }
            }
            if (pts < startTs) {
                if (lead == Lead::fromKeyframe)
                    return deliver(takeCurrent());
                if (lead == Lead::frameAtStart)
                    pending = takeCurrent();
                else
                    av_frame_unref(frame.get());
                return true;
            }
            if (!leadDone) {
                leadDone = true;
                if (pts == startTs)
                    return deliver(takeCurrent());
                if (pending && !deliver(std::move(pending)))
                    return false;
            }
            pending.reset();
            if (pts >= endTs)
                return false;
            return deliver(takeCurrent());
        };
        auto drain = [&]() -> int {
            for (;;) {
                const int r = avcodec_receive_frame(dec.get(), frame.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                    return 0;
                if (r < 0)
                    return r;
                if (!take())
                    return 1;
            }
        };

        bool atEof = false;
        int stop = 0;
        while (!stop) {
            ret = av_read_frame(d.fmt.get(), pkt.get());
            if (ret == AVERROR_EOF || (ret < 0 && avio_feof(d.fmt->pb))) {
                atEof = true;
                break;
            }
            if (ret < 0) {
                d.error = av::errorText(ret);
                return ReadStatus::failed;
            }
            if (pkt->stream_index != d.videoIndex) {
                av_packet_unref(pkt.get());
                continue;
            }
            if (skipTs != INT64_MIN)
                dec->skip_frame = pkt->pts != AV_NOPTS_VALUE && pkt->pts < skipTs
                                      ? AVDISCARD_NONREF
                                      : AVDISCARD_DEFAULT;
            ret = avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
            // A damaged packet costs its picture, not the read.
            if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) {
                d.error = av::errorText(ret);
                return ReadStatus::failed;
            }
            stop = drain();
            if (stop < 0 && stop != AVERROR_INVALIDDATA) {
                d.error = av::errorText(stop);
                return ReadStatus::failed;
            }
            if (stop < 0)
                stop = 0;
        }
        if (atEof) {
            avcodec_send_packet(dec.get(), nullptr);
            stop = drain();
            if (stop < 0 && stop != AVERROR_INVALIDDATA) {
                d.error = av::errorText(stop);
                return ReadStatus::failed;
            }
        }
        if (retry) {
            target -= backoff;
            backoff *= 2;
            if (target <= origin) {
                target = origin;
                fromBeginning = true;
            }
            continue;
        }
        if (status == ReadStatus::stopped)
            return status;
        if (!leadDone && pending && !deliver(std::move(pending)))
            return status;
        return ReadStatus::completed;
    }
}

void AssetReader::shareVideoDecoding(const AssetReader& other) {
    m_impl->videoDecoder.reset();
    m_impl->videoThreads = other.m_impl->videoThreads;
    m_impl->pictures = other.m_impl->pictures;
}

std::optional<AssetReader::PacketTimes> AssetReader::videoPacketTimes(int64_t start, int64_t end,
                                                                       int timescale) {
    Impl& d = *m_impl;
    d.error.clear();
    if (d.videoIndex < 0 || timescale <= 0)
        return std::nullopt;
    AVStream* st = d.fmt->streams[d.videoIndex];
    const AVRational tb = st->time_base;
    const AVRational scale{1, timescale};
    const int64_t origin = d.originIn(tb);
    const int64_t startTs = origin + av_rescale_q(start, scale, tb);
    const int64_t endTs = end == kToEnd ? INT64_MAX : origin + av_rescale_q(end, scale, tb);
    d.selectOnly(d.videoIndex);
    const int64_t second = std::max<int64_t>(av_rescale_q(1, AVRational{1, 1}, tb), 1);
    int64_t target = startTs;
    int64_t backoff = second;
    bool fromBeginning = false;
    PacketTimes times;
    PacketPtr pkt = makePacket();
    // As for reading frames: where the first keyframe reached presents after the start (a
    // demuxer that seeks by guesswork lands late), seek further back and scan again.
    for (bool retry = true; retry;) {
        retry = false;
        d.moved = true;
        int ret = fromBeginning
                      ? -1
                      : av_seek_frame(d.fmt.get(), d.videoIndex, target, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) {
            fromBeginning = true;
            ret = d.seekToBeginning();
        }
        if (ret < 0) {
            d.error = av::errorText(ret);
            return std::nullopt;
        }
        times = PacketTimes();
        bool keyframeSeen = false;
        for (;;) {
            ret = av_read_frame(d.fmt.get(), pkt.get());
            if (ret == AVERROR_EOF || (ret < 0 && avio_feof(d.fmt->pb)))
                break;
            if (ret < 0) {
                d.error = av::errorText(ret);
                return std::nullopt;
            }
            const int64_t pts = pkt->pts;
            const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
            const bool key = pkt->flags & AV_PKT_FLAG_KEY;
            const bool video = pkt->stream_index == d.videoIndex;
            av_packet_unref(pkt.get());
            if (!video || pts == AV_NOPTS_VALUE)
                continue;
            // Nothing before the first keyframe can be decoded from here.
            if (!keyframeSeen) {
                if (!key)
                    continue;
                keyframeSeen = true;
                if (pts > startTs && !fromBeginning && target > origin) {
                    target -= backoff;
                    backoff *= 2;
                    if (target <= origin) {
                        target = origin;
                        fromBeginning = true;
                    }
                    retry = true;
                    break;
                }
            }
            // Decoded later than the end: every packet after it is presented later still.
            if (dts != AV_NOPTS_VALUE && dts >= endTs)
                break;
            if (pts >= endTs)
                continue;
            const int64_t t = av_rescale_q_rnd(pts - origin, tb, scale, AV_ROUND_DOWN);
            times.pictures.push_back(t);
            if (key)
                times.keyframes.push_back(t);
        }
    }
    std::sort(times.pictures.begin(), times.pictures.end());
    std::sort(times.keyframes.begin(), times.keyframes.end());
    return times;
}

void AssetReader::setVideoDecoding(int threads, bool separatePictures, int64_t keptPictureBytes) {
    m_impl->videoDecoder.reset();
    m_impl->videoThreads = threads;
    m_impl->pictures =
        separatePictures ? std::make_shared<PicturePool>(keptPictureBytes) : nullptr;
}

// Decodes the whole track from its beginning into interleaved 16-bit samples, keeping sample rate
// and channels as they are. The sink gets a pointer that holds only during the call and a count
// over all channels: 1024 stereo samples give 2048.
ReadStatus AssetReader::readAudio(const SampleSink& sink) {
    Impl& d = *m_impl;
    d.error.clear();
    if (d.audioIndex < 0) {
        d.error = QStringLiteral("no audio track");
        return ReadStatus::noTrack;
    }
    ReadStatus status = ReadStatus::completed;
    CodecContextPtr dec = d.makeDecoder(d.audioIndex, &status);
    if (!dec)
        return status;
    d.selectOnly(d.audioIndex);
    int ret = d.seekToBeginning();
    if (ret < 0) {
        d.error = av::errorText(ret);
        return ReadStatus::seekFailed;
    }
    d.moved = true;

    PacketPtr pkt = makePacket();
    FramePtr frame = makeFrame();
    SwrPtr swr;
    // These three describe the input the converter was built for, so that a change in the middle
    // of the stream can be noticed.
    AVChannelLayout swrLayout{};
    int swrRate = 0;
    int swrFormat = -1;
    std::vector<int16_t> converted;

    auto consume = [&]() -> int {
        const int channels = frame->ch_layout.nb_channels;
        if (channels <= 0 || frame->nb_samples <= 0)
            return 0;
        // Already in the wanted layout, so the decoder's memory goes to the sink without
        // conversion.
        if (frame->format == AV_SAMPLE_FMT_S16) {
            sink(reinterpret_cast<const int16_t*>(frame->data[0]),
                 int64_t(frame->nb_samples) * channels);
            return 0;
        }
        // Built at the first frame that needs it and rebuilt when format, rate or layout changes,
        // because a converter set up for other input would misread the samples.
        if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate ||
            av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0) {
            SwrContext* s = nullptr;
            int r = swr_alloc_set_opts2(
                &s, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            swr.reset(s);
            if (r < 0 || (r = swr_init(s)) < 0)
                return r;
            // A channel layout can own heap memory, so the old one is released before the copy.
            av_channel_layout_uninit(&swrLayout);
            av_channel_layout_copy(&swrLayout, &frame->ch_layout);
            swrRate = frame->sample_rate;
            swrFormat = frame->format;
        }
        // Input and output rates are equal, so room for as many samples as came in is enough.
        converted.resize(size_t(frame->nb_samples) * size_t(channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        // extended_data rather than data, since planar audio with more than eight channels does
        // not fit in the latter.
        const int n =
            swr_convert(swr.get(), out, frame->nb_samples,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n < 0)
            return n;
        sink(converted.data(), int64_t(n) * channels);
        return 0;
    };
    // Unlike the video version it skips damaged data right here, so a negative result is a real
    // failure.
    auto drain = [&]() -> int {
        for (;;) {
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r == AVERROR_INVALIDDATA)
                continue;
            if (r < 0)
                return r;
            r = consume();
            av_frame_unref(frame.get());
            if (r < 0)
                return r;
        }
    };
    // Shared exit of the loop below: it releases the remembered layout on success and failure
    // alike, so a new return path must go through it too.
    auto finish = [&](int r) {
        av_channel_layout_uninit(&swrLayout);
        if (r < 0) {
            d.error = av::errorText(r);
            return ReadStatus::failed;
        }
        return ReadStatus::completed;
    };

    for (;;) {
        ret = av_read_frame(d.fmt.get(), pkt.get());
        if (ret == AVERROR_EOF || (ret < 0 && avio_feof(d.fmt->pb)))
            break;
        if (ret < 0)
            return finish(ret);
        if (pkt->stream_index != d.audioIndex) {
            av_packet_unref(pkt.get());
            continue;
        }
        ret = avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN))
            return finish(ret);
        if ((ret = drain()) < 0)
            return finish(ret);
    }
    // Collects the samples the decoder was still holding back, as at the end of a video read.
    avcodec_send_packet(dec.get(), nullptr);
    return finish(drain());
}

} // namespace av
