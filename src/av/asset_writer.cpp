#include "av/asset_writer.h"

#include "av/asset_reader.h"
#include "av/ffmpeg_util.h"
#include "av/pixel_formats.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace av {

namespace {

struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// x264 takes its rate in kbit/s as an int; far above any real source.
constexpr int64_t kMaxBitRate = 2'000'000'000;

} // namespace

struct AssetWriter::Impl {
    QString path;
    FormatOutputPtr fmt;
    CodecContextPtr enc;
    AVStream* stream = nullptr;
    // Raw because sws_getCachedContext takes the old pointer and returns the one to use from then
    // on, freeing the old one itself when it has to build another.
    SwsContext* sws = nullptr; // owned, see ~Impl
    FramePtr converted;
    PacketPtr packet = makePacket();
    int width = 0; // the picture size asked for; the encoder's may be one larger
    int height = 0;
    Status status = Status::unknown;
    // Set only once the output has been opened, so a failed open never deletes something already
    // at that path.
    bool fileCreated = false;
    int64_t frames = 0;
    QString error;

    ~Impl() { sws_freeContext(sws); }

    // Closes before deleting, since some platforms refuse to remove an open file. Clearing the
    // flag makes repeated calls harmless.
    void removeFile() {
        if (fmt && fmt->pb)
            avio_closep(&fmt->pb);
        if (fileCreated)
            QFile::remove(path);
        fileCreated = false;
    }

    // The constant false lets callers return it directly or chain it after ||.
    bool fail(const QString& text) {
        error = text;
        return false;
    }

    // Sends one frame (or the flush when null) and writes every packet that comes out.
    bool encode(const AVFrame* frame) {
        int ret = avcodec_send_frame(enc.get(), frame);
        if (ret < 0)
            return fail(av::errorText(ret));
        for (;;) {
            // One picture may yield no packet or several, because the encoder holds pictures back
            // to reorder them. EAGAIN means it wants more input and EOF that the flush is done;
            // both end the call well. Draining fully here also keeps the next avcodec_send_frame
            // from being refused for pending output.
            ret = avcodec_receive_packet(enc.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return fail(av::errorText(ret));
            packet->stream_index = stream->index;
            // The muxer may replace the stream's time base when the header is written, so it is
            // read here for each packet. With 1/30000 in the encoder and 1/60000 in the stream,
            // time 1001 becomes 2002.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            ret = av_interleaved_write_frame(fmt.get(), packet.get());
            av_packet_unref(packet.get());
            if (ret < 0)
                return fail(av::errorText(ret));
        }
    }

    // The frame as the encoder wants it: yuv420p at the padded size. A frame that
    // already is that passes through without a copy.
    const AVFrame* prepare(const AVFrame* src) {
        if (src->format == AV_PIX_FMT_YUV420P && src->width == enc->width &&
            src->height == enc->height)
            return src;
        if (!converted) {
            converted = makeFrame();
            converted->format = AV_PIX_FMT_YUV420P;
            converted->width = enc->width;
            converted->height = enc->height;
            if (av_frame_get_buffer(converted.get(), 0) < 0) {
                converted.reset();
                return nullptr;
            }
        }
        // The encoder may still hold the previous picture.
        if (av_frame_make_writable(converted.get()) < 0)
            return nullptr;
        bool jpegRange = false;
        const AVPixelFormat format = plainPixelFormat(AVPixelFormat(src->format), &jpegRange);
        sws = sws_getCachedContext(sws, src->width, src->height, format, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws)
            return nullptr;
        // A full-range picture of the deprecated kind is brought into the encoder's range, as
        // swscale does for those formats itself.
        if (jpegRange)
            sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 0, 0, 1 << 16, 1 << 16);
        sws_scale(sws, src->data, src->linesize, 0, src->height, converted->data,
                  converted->linesize);
        // Odd sizes: repeat the last column and row into the padding so the encoder sees
        // no hard edge there. Chroma already covers the padded size.
        uint8_t* y = converted->data[0];
        const int ls = converted->linesize[0];
        if (enc->width > width) {
            for (int row = 0; row < height; ++row)
                y[row * ls + width] = y[row * ls + width - 1];
        }
        if (enc->height > height)
            std::copy_n(y + (height - 1) * ls, enc->width, y + height * ls);
        return converted.get();
    }
};

AssetWriter::AssetWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AssetWriter::~AssetWriter() {
    // Whatever did not complete leaves nothing behind.
    if (m_impl->status != Status::completed)
        m_impl->removeFile();
}

std::unique_ptr<AssetWriter> AssetWriter::create(const QString& path, QString* error) {
    auto impl = std::make_unique<Impl>();
    // Made absolute so that a later change of working directory cannot redirect the open or the
    // delete.
    impl->path = QFileInfo(path).absoluteFilePath();
    AVFormatContext* raw = nullptr;
    const QByteArray name = impl->path.toUtf8();
    // Naming the format fixes the container whatever the file extension. Nothing is created on
    // disk yet.
    const int ret = avformat_alloc_output_context2(&raw, nullptr, "mov", name.constData());
    if (ret < 0 || !raw) {
        if (error)
            *error = av::errorText(ret);
        return nullptr;
    }
    impl->fmt.reset(raw);
    return std::unique_ptr<AssetWriter>(new AssetWriter(std::move(impl)));
}

bool AssetWriter::addVideoInput(const VideoSettings& s) {
    Impl& d = *m_impl;
    if (d.status != Status::unknown || d.enc)
        return d.fail(QStringLiteral("the writer already has its input"));
    if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384 || s.timescale <= 0 ||
        s.frameDuration <= 0)
        return d.fail(QStringLiteral("unusable picture size or timing"));
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return d.fail(QStringLiteral("the H.264 encoder is not available"));
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return d.fail(QStringLiteral("out of memory"));
    d.width = s.width;
    d.height = s.height;
    enc->width = (s.width + 1) & ~1;
    enc->height = (s.height + 1) & ~1;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->time_base = AVRational{1, s.timescale};
    // The encoder budgets bits per frame from this, not from the time base.
    enc->framerate = AVRational{s.timescale, s.frameDuration};
    const int64_t rate = s.averageBitRate > 0 ? s.averageBitRate : kDefaultBitRate;
    enc->bit_rate = std::min(rate, kMaxBitRate);
    // Its own default thread count oversubscribes the machine.
    enc->thread_count = s.threads > 0 ? s.threads : std::max(QThread::idealThreadCount(), 1);
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The copy is an editing intermediate at the source's own data rate: "faster" loses about
    // a tenth of a dB against the default preset at that rate and saves a third of the time.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "faster", 0);
    int ret = avcodec_open2(enc.get(), codec, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return d.fail(av::errorText(ret));
    AVStream* st = avformat_new_stream(d.fmt.get(), nullptr);
    if (!st)
        return d.fail(QStringLiteral("out of memory"));
    ret = avcodec_parameters_from_context(st->codecpar, enc.get());
    if (ret < 0)
        return d.fail(av::errorText(ret));
    st->time_base = enc->time_base;
    st->avg_frame_rate = enc->framerate;
    if (s.rotation % 360 != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return d.fail(QStringLiteral("out of memory"));
        // Read back (av_display_rotation_get, which counts the other way) as this turn.
        av_display_rotation_set(matrix, double(s.rotation));
    }
    d.stream = st;
    d.enc = std::move(enc);
    return true;
}

bool AssetWriter::startWriting() {
    Impl& d = *m_impl;
    if (d.status != Status::unknown || !d.enc)
        return d.fail(QStringLiteral("the writer has no input or has already started"));
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // The explicit scheme keeps a colon in the path from being read as a protocol name.
    const QByteArray address = "file:" + d.path.toUtf8();
    int ret = avio_open2(&d.fmt->pb, address.constData(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        d.status = Status::failed;
        return d.fail(av::errorText(ret));
    }
    d.fileCreated = true;
    ret = avformat_write_header(d.fmt.get(), nullptr);
    if (ret < 0) {
        d.status = Status::failed;
        d.removeFile();
        return d.fail(av::errorText(ret));
    }
    d.status = Status::writing;
    return true;
}

bool AssetWriter::append(const DecodedFrame& frame, int64_t time) {
    Impl& d = *m_impl;
    if (d.status != Status::writing)
        return d.fail(QStringLiteral("the writer is not writing"));
    const auto* src = static_cast<const AVFrame*>(frame.nativeFrame());
    if (!src)
        return d.fail(QStringLiteral("empty frame"));
    const AVFrame* ready = d.prepare(src);
    if (!ready) {
        d.status = Status::failed;
        return d.fail(QStringLiteral("the frame could not be converted"));
    }
    // The encoder reads the time from the frame; the caller's frame stays untouched.
    FramePtr timed(av_frame_clone(ready));
    if (!timed) {
        d.status = Status::failed;
        return d.fail(QStringLiteral("out of memory"));
    }
    timed->pts = time;
    // A decoded picture still carries the type it had in its source; clearing it lets the encoder
    // choose its own instead of being forced.
    timed->pict_type = AV_PICTURE_TYPE_NONE;
    if (!d.encode(timed.get())) {
        d.status = Status::failed;
        return false;
    }
    // Counts pictures the encoder accepted, though their packets may come out only at the flush.
    ++d.frames;
    return true;
}

AssetWriter::Status AssetWriter::finishWriting() {
    Impl& d = *m_impl;
    if (d.status != Status::writing) {
        // A completed or cancelled writer keeps its result when asked again; one that never
        // started, or failed earlier, ends as failed.
        if (d.status != Status::completed && d.status != Status::cancelled) {
            d.status = Status::failed;
            d.removeFile();
        }
        return d.status;
    }
    bool ok = d.frames > 0 || d.fail(QStringLiteral("no frames were written"));
    // The flush must precede the trailer, since the held-back packets have to be in the file
    // before its index is written.
    ok = ok && d.encode(nullptr);
    if (ok) {
        const int ret = av_write_trailer(d.fmt.get());
        if (ret < 0)
            ok = d.fail(av::errorText(ret));
    }
    if (ok && d.fmt->pb) {
        // Closing writes out what is still buffered, so a full disk may show only here.
        const int ret = avio_closep(&d.fmt->pb);
        if (ret < 0)
            ok = d.fail(av::errorText(ret));
    }
    if (!ok) {
        d.status = Status::failed;
        d.removeFile();
        return d.status;
    }
    d.status = Status::completed;
    return d.status;
}

void AssetWriter::cancelWriting() {
    Impl& d = *m_impl;
    // A finished file is kept; cancelling has no effect on it.
    if (d.status == Status::completed)
        return;
    d.removeFile();
    d.status = Status::cancelled;
}

AssetWriter::Status AssetWriter::status() const {
    return m_impl->status;
}
QString AssetWriter::errorText() const {
    return m_impl->error;
}
int64_t AssetWriter::framesWritten() const {
    return m_impl->frames;
}

} // namespace av
