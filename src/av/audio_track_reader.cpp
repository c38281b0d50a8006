/*
 * Renders one track, edit after edit, as interleaved float stereo that is added to the caller's
 * buffer. mixInto() cuts a request at edit borders, produce() copies decoded samples out of m_buf,
 * and decodeMore() refills it by way of take(), which trims to the edit's source range and may
 * pass the sound through a tempo filter. startEdit() sets the state these share: m_remaining
 * counts the output frames the edit still owes, while m_srcPos, m_trimUntil and m_srcEnd are
 * source positions in output-rate samples. What a source cannot deliver plays as silence, and the
 * first source that failed is kept in m_fault.
 */
#include "av/audio_track_reader.h"

#include "av/composition_reader.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace av {

namespace {

using i128 = __int128;

struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct GraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// Decoding starts this long before the wanted sample, so that the decoder and the resampler have
// settled by then. take() throws the extra samples away.
constexpr double kPrerollSeconds = 0.2;

} // namespace

// Splits a speed factor into stages between 0.5 and 2 whose product is the factor: 5 gives 2, 2,
// 1.25 and 0.2 gives 0.5, 0.5, 0.8. An empty list means no tempo filter; it is returned for rates
// within 1e-4 of 1 and for rates that are not finite, not positive or extreme.
std::vector<double> tempoStages(double rate) {
    std::vector<double> stages;
    if (!std::isfinite(rate) || rate <= 0 || std::abs(rate - 1.0) <= 1e-4 || rate > 1e6 ||
        rate < 1e-6)
        return stages;
    while (rate > 2.0) {
        stages.push_back(2.0);
        rate /= 2.0;
    }
    while (rate < 0.5) {
        stages.push_back(0.5);
        rate /= 0.5;
    }
    // A remainder of practically 1, as left by a rate a hair above 2, would only add a stage that
    // does nothing.
    if (std::abs(rate - 1.0) > 1e-9)
        stages.push_back(rate);
    return stages;
}

// An opened source with its decoder and resampler. There is one per path, kept in m_decoders and
// shared by the edits that use that path, so its read position is whatever the last edit left and
// startEdit() has to seek and flush before use.
struct AudioTrackReader::Decoder {
    QString path;
    bool failed = false;
    FormatInputPtr fmt;
    CodecContextPtr dec;
    int index = -1;
    AVRational tb{1, 1};
    // The stream timestamp that counts as source position 0: added when seeking, subtracted when
    // the first decoded frame is placed.
    int64_t zero = 0;
    PacketPtr pkt;
    FramePtr frame;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    int swrRate = 0;
    int swrFormat = -1;
    // Owned copy of the input layout the current resampler was built for; it may hold allocated
    // memory, hence the uninit in the destructor.
    AVChannelLayout swrLayout{};

    ~Decoder() { av_channel_layout_uninit(&swrLayout); }

    // Does nothing when the decoder is already open. A real failure is remembered, so later edits
    // of the same source do not try again; an interrupted attempt is not, so the next edit can.
    bool open(const io::Interrupt* interrupt) {
        if (failed)
            return false;
        if (dec)
            return true;
        fmt = io::openFormat(path, interrupt);
        index = io::firstStream(fmt.get(), AVMEDIA_TYPE_AUDIO);
        if (index >= 0)
            dec = io::openDecoder(fmt.get(), index, 1);
        pkt = makePacket();
        frame = makeFrame();
        if (!dec || !pkt || !frame) {
            const bool wasInterrupted = interrupt && *interrupt && (*interrupt)();
            failed = !wasInterrupted;
            dec.reset();
            fmt.reset();
            return false;
        }
        // Lets the demuxer skip the packets of the other streams.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (int(i) != index)
                fmt->streams[i]->discard = AVDISCARD_ALL;
        tb = fmt->streams[index]->time_base;
        zero = io::zeroPts(fmt.get(), index);
        return true;
    }

    // A resampler for this frame's layout, rate and format to float stereo at 48 kHz.
    SwrContext* resamplerFor(const AVFrame* f) {
        // Frames that give only a channel count get the default layout for that count, since the
        // resampler needs to know which channels it is mixing down to stereo.
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, std::max(1, f->ch_layout.nb_channels));
        else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
            return nullptr;
        // The resampler is reused while the input stays alike, because it holds samples back
        // between calls and a new one would lose them.
        if (swr && swrRate == f->sample_rate && swrFormat == f->format &&
            av_channel_layout_compare(&in, &swrLayout) == 0) {
            av_channel_layout_uninit(&in);
            return swr.get();
        }
        swr.reset();
        av_channel_layout_uninit(&swrLayout);
        // Ownership of the layout moves to swrLayout here, so `in` must not be uninitialised after
        // this line.
        swrLayout = in;
        swrRate = f->sample_rate;
        swrFormat = f->format;
        SwrContext* raw = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kAudioSampleRate, &swrLayout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0)
            return nullptr;
        // Owned before swr_init(), so that a failed init frees it. With swr null, the next frame
        // builds a new one.
        swr.reset(raw);
        if (swr_init(raw) < 0) {
            swr.reset();
            return nullptr;
        }
        return raw;
    }
};

// A chain of atempo stages between a float stereo source and sink.
class AudioTrackReader::Tempo {
public:
    // Builds abuffer, the atempo stages in order, then abuffersink. On false the graph is unusable
    // and the caller has to drop this object.
    bool init(const std::vector<double>& stages) {
        m_graph.reset(avfilter_graph_alloc());
        if (!m_graph)
            return false;
        const QByteArray args = QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=flt:"
                                               "channel_layout=stereo")
                                    .arg(kAudioSampleRate)
                                    .toLatin1();
        if (avfilter_graph_create_filter(&m_src, avfilter_get_by_name("abuffer"), "in",
                                         args.constData(), nullptr, m_graph.get()) < 0)
            return false;
        // Allocated without being initialised, because the accepted formats have to be set before
        // avfilter_init_str(). They hold the output to interleaved float stereo at the output
        // rate, which pull() relies on when it reads data[0].
        m_sink =
            avfilter_graph_alloc_filter(m_graph.get(), avfilter_get_by_name("abuffersink"), "out");
        if (!m_sink)
            return false;
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        const int rates[] = {kAudioSampleRate, -1};
        if (av_opt_set_int_list(m_sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
                                AV_OPT_SEARCH_CHILDREN) < 0 ||
            av_opt_set_int_list(m_sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN) < 0 ||
            av_opt_set(m_sink, "ch_layouts", "stereo", AV_OPT_SEARCH_CHILDREN) < 0 ||
            avfilter_init_str(m_sink, nullptr) < 0)
            return false;
        AVFilterContext* last = m_src;
        int n = 0;
        for (double factor : stages) {
            AVFilterContext* stage = nullptr;
            const QByteArray name = QByteArray("tempo") + QByteArray::number(n++);
            const QByteArray opts = QByteArray("tempo=") + QByteArray::number(factor, 'f', 9);
            if (avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"),
                                             name.constData(), opts.constData(), nullptr,
                                             m_graph.get()) < 0 ||
                avfilter_link(last, 0, stage, 0) < 0)
                return false;
            last = stage;
        }
        if (avfilter_link(last, 0, m_sink, 0) < 0)
            return false;
        return avfilter_graph_config(m_graph.get(), nullptr) >= 0;
    }

    // Copies the samples into a frame of its own, so `data` may be reused at once. Timestamps are
    // a running sample count from 0, matching the 1/rate time base given to the source filter.
    void push(const float* data, int frames) {
        if (frames <= 0)
            return;
        FramePtr f = makeFrame();
        if (!f)
            return;
        f->nb_samples = frames;
        f->format = AV_SAMPLE_FMT_FLT;
        f->sample_rate = kAudioSampleRate;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (av_channel_layout_copy(&f->ch_layout, &stereo) < 0 ||
            av_frame_get_buffer(f.get(), 0) < 0)
            return;
        std::memcpy(f->data[0], data, size_t(frames) * kAudioChannels * sizeof(float));
        f->pts = m_pts;
        m_pts += frames;
        // A refused frame leaves a shorter output, which the edit pads with silence.
        if (av_buffersrc_add_frame_flags(m_src, f.get(), 0) < 0)
            return;
    }

    // A null frame marks the end of input, which makes the atempo stages release what they still
    // hold. pull() must follow to collect it.
    void finish() {
        if (av_buffersrc_add_frame_flags(m_src, nullptr, 0) < 0)
            return;
    }

    // Appends all that the sink has ready and stops at its first error code, which also covers
    // "needs more input" and "ended".
    void pull(std::vector<float>& out) {
        FramePtr f = makeFrame();
        while (f && av_buffersink_get_frame(m_sink, f.get()) >= 0) {
            const float* p = reinterpret_cast<const float*>(f->data[0]);
            out.insert(out.end(), p, p + size_t(f->nb_samples) * kAudioChannels);
            av_frame_unref(f.get());
        }
    }

private:
    std::unique_ptr<AVFilterGraph, GraphDeleter> m_graph;
    AVFilterContext* m_src = nullptr;
    AVFilterContext* m_sink = nullptr;
    int64_t m_pts = 0;
};

AudioTrackReader::AudioTrackReader(const Track& track, const io::Interrupt* interrupt)
    : m_track(track), m_interrupt(interrupt) {
    startEdit(0, 0);
}

AudioTrackReader::~AudioTrackReader() = default;

bool AudioTrackReader::interrupted() const {
    return m_interrupt && *m_interrupt && (*m_interrupt)();
}

// Finds the last edit that starts at or before `ticks`; edits must be sorted by timelineStart.
// With starts 0, 100 and 250, tick 120 selects the edit at 100 with an offset of 20.
void AudioTrackReader::seek(int64_t ticks) {
    const QList<Edit>& edits = m_track.edits;
    auto it = std::upper_bound(edits.begin(), edits.end(), ticks,
                               [](int64_t t, const Edit& e) { return t < e.timelineStart; });
    if (it == edits.begin()) {
        // Before the first edit (edits start at 0, so only for odd tracks): silence until it.
        startEdit(0, 0);
        // These assignments must follow startEdit(), which sets the same fields. With m_edit at
        // -1, mixInto() goes on to edit 0 once the silence has run out.
        m_decoder = nullptr;
        m_remaining = edits.isEmpty() ? 0 : (edits.first().timelineStart - ticks) * kSamplesPerTick;
        m_edit = -1;
        return;
    }
    --it;
    const int index = int(it - edits.begin());
    if (ticks >= it->timelineEnd()) {
        startEdit(index + 1, 0);
        if (index + 1 < edits.size()) {
            // A hole between edits: silence until the next one starts.
            m_decoder = nullptr;
            m_remaining = (edits[index + 1].timelineStart - ticks) * kSamplesPerTick;
            // Points at the edit before the hole, so that mixInto() starts the one after it when
            // the silence is used up.
            m_edit = index;
        }
        return;
    }
    startEdit(index, ticks - it->timelineStart);
}

// Resets everything to silence first and sets m_decoder only at the end, so each early return
// leaves an edit that plays silence for m_remaining frames and then gives way to the next.
void AudioTrackReader::startEdit(int index, int64_t offsetTicks) {
    m_edit = index;
    m_buf.clear();
    m_bufPos = 0;
    m_tempo.reset();
    m_decoder = nullptr;
    m_srcDone = true;
    m_demuxEof = false;
    m_srcPosKnown = false;
    if (index < 0 || index >= m_track.edits.size()) {
        m_remaining = 0;
        return;
    }
    const Edit& e = m_track.edits[index];
    m_remaining = std::max<int64_t>(0, e.timelineDuration - offsetTicks) * kSamplesPerTick;
    // Also keeps a zero timelineDuration away from the divisions below.
    if (e.isEmpty() || e.timelineDuration <= 0 || e.sourceDuration < 0 || m_remaining == 0)
        return;
    auto& slot = m_decoders[e.sourcePath];
    if (!slot) {
        slot = std::make_unique<Decoder>();
        slot->path = e.sourcePath;
    }
    Decoder* dec = slot.get();
    if (!dec->open(m_interrupt)) {
        if (!interrupted())
            noteFault(e.sourcePath);
        return;
    }
    // Maps the offset into the source at the edit's speed. With sourceStart 1000, 400 source ticks
    // over 200 timeline ticks and an offset of 50, this is (200000 + 20000) / 200 = 1100 ticks,
    // times kSamplesPerTick. Dividing last keeps fractions of a tick, and 128 bits keep the
    // products from overflowing.
    const i128 startSample =
        (i128(e.sourceStart) * e.timelineDuration + i128(offsetTicks) * e.sourceDuration) *
        kSamplesPerTick / e.timelineDuration;
    m_trimUntil = int64_t(startSample);
    m_srcEnd = (e.sourceStart + e.sourceDuration) * kSamplesPerTick;
    const std::vector<double> stages =
        tempoStages(double(e.sourceDuration) / double(e.timelineDuration));
    if (!stages.empty()) {
        m_tempo = std::make_unique<Tempo>();
        if (!m_tempo->init(stages))
            m_tempo.reset(); // plays unscaled, cut to the edit's length
    }
    const double seconds = std::max(0.0, double(m_trimUntil) / kAudioSampleRate - kPrerollSeconds);
    const int64_t ts = int64_t(seconds / av_q2d(dec->tb)) + dec->zero;
    if (av_seek_frame(dec->fmt.get(), dec->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(dec->fmt.get(), dec->index, ts, AVSEEK_FLAG_ANY);
    // Drops frames of the old position and also takes the decoder out of the drained state that an
    // earlier end of file left it in; without this it would accept no more packets.
    avcodec_flush_buffers(dec->dec.get());
    dec->swr.reset(); // its delay line belongs to the old position
    m_decoder = dec;
    m_srcDone = false;
}

// Adds to `out` rather than overwriting it, so several tracks can share a buffer. False means
// interrupted: chunks already added stay, the current one is not added.
bool AudioTrackReader::mixInto(float* out, int frames) {
    std::vector<float>& chunk = m_scratch;
    while (frames > 0) {
        if (m_remaining <= 0) {
            if (m_edit + 1 >= m_track.edits.size())
                return true; // past the track's end: silence
            startEdit(m_edit + 1, 0);
            continue;
        }
        // A request may span edits: 1024 frames with 300 remaining take 300 here and 724 from what
        // follows. Edits of no length are passed over by the loop.
        const int n = int(std::min<int64_t>(frames, m_remaining));
        chunk.assign(size_t(n) * kAudioChannels, 0.0f);
        if (!produce(chunk.data(), n))
            return false;
        for (size_t i = 0; i < chunk.size(); ++i)
            out[i] += chunk[i];
        out += chunk.size();
        frames -= n;
        m_remaining -= n;
    }
    return true;
}

// Expects `out` to be zeroed: when the source ends early it returns true and leaves the rest
// untouched, which is the silence.
bool AudioTrackReader::produce(float* out, int frames) {
    size_t want = size_t(frames) * kAudioChannels;
    while (want > 0) {
        // Buffered samples go out before m_srcDone is looked at, because finishSource() may have
        // just added the tempo filter's tail.
        if (m_bufPos < m_buf.size()) {
            const size_t n = std::min(want, m_buf.size() - m_bufPos);
            std::memcpy(out, m_buf.data() + m_bufPos, n * sizeof(float));
            out += n;
            want -= n;
            m_bufPos += n;
            continue;
        }
        m_buf.clear();
        m_bufPos = 0;
        if (!m_decoder || m_srcDone)
            return true; // the rest stays silent
        if (!decodeMore())
            return !interrupted();
    }
    return true;
}

// Feeds resampled samples at the source position, keeping only the edit's source range.
void AudioTrackReader::take(const float* data, int frames) {
    const int64_t first = m_srcPos;
    m_srcPos += frames;
    // For a block of 1024 frames at 9500, with m_trimUntil 10000 and m_srcEnd 10200, `from` is 500
    // and `to` is 700. Using `from` as the lower bound for `to` gives an empty range, not a
    // negative one, when the block lies outside the edit.
    const int64_t from = std::clamp<int64_t>(m_trimUntil - first, 0, frames);
    const int64_t to = std::clamp<int64_t>(m_srcEnd - first, from, frames);
    if (to > from) {
        const float* p = data + from * kAudioChannels;
        if (m_tempo) {
            m_tempo->push(p, int(to - from));
            // The filter may hold samples back, so m_buf can stay unchanged here; decodeMore()
            // then goes on decoding.
            m_tempo->pull(m_buf);
        } else {
            m_buf.insert(m_buf.end(), p, p + (to - from) * kAudioChannels);
        }
    }
    if (m_srcPos >= m_srcEnd)
        finishSource();
}

void AudioTrackReader::noteFault(const QString& path) {
    // Keeps the first fault only; later ones do not replace it.
    if (m_fault.isEmpty())
        m_fault = path;
}

// The source ended: fine when it reached the edit's end or its stream's own end.
void AudioTrackReader::checkRanDry() {
    const Decoder* d = m_decoder;
    if (!d || interrupted())
        return;
    const double frame = 2048.0 / kAudioSampleRate; // two codec frames of slack
    const io::DeclaredEnd declared = io::declaredEnd(d->fmt.get(), d->index, frame);
    // If no frame was ever placed, the source counts as having got no further than the edit's
    // start.
    const double reached = double(m_srcPosKnown ? m_srcPos : m_trimUntil) / kAudioSampleRate;
    const double editEnd = double(m_srcEnd) / kAudioSampleRate;
    // Both must hold: the edit is cut short, and the stream promised more. Stopping at 8 s of an
    // edit that ends at 10 s is fine if the stream declares 8 s, but a fault if it declares 12 s
    // with a slack of 0.5 s.
    if (editEnd - reached > frame && declared.seconds - reached > declared.slack)
        noteFault(d->path);
}

void AudioTrackReader::finishSource() {
    // Reached from take() and again from decodeMore(); the guard ends the filter's input just
    // once.
    if (m_srcDone)
        return;
    m_srcDone = true;
    if (m_tempo) {
        m_tempo->finish();
        m_tempo->pull(m_buf);
    }
}

// Decodes until some samples are ready or the source is done. False when nothing more can
// come (end of source or interrupted).
bool AudioTrackReader::decodeMore() {
    Decoder* d = m_decoder;
    int readErrors = 0;
    const size_t before = m_buf.size();
    // Frames are asked for before packets are read, so whatever the decoder still holds is used
    // first.
    while (!m_srcDone && m_buf.size() == before) {
        if (interrupted())
            return false;
        int r = avcodec_receive_frame(d->dec.get(), d->frame.get());
        if (r == 0) {
            AVFrame* f = d->frame.get();
            // Only the first frame after a seek is placed by its timestamp: 4410 units of 1/44100
            // s past zero become sample 4800 at 48 kHz. From there take() counts samples. Without
            // a timestamp the frame is assumed to start at m_trimUntil.
            if (!m_srcPosKnown) {
                const int64_t pts = f->best_effort_timestamp;
                m_srcPos = pts == AV_NOPTS_VALUE
                               ? m_trimUntil
                               : int64_t(std::llround(double(pts - d->zero) * av_q2d(d->tb) *
                                                      kAudioSampleRate));
                m_srcPosKnown = true;
            }
            SwrContext* swr = f->sample_rate > 0 ? d->resamplerFor(f) : nullptr;
            if (swr) {
                // An upper bound that includes samples held from earlier calls; swr_convert()
                // returns the real number.
                const int cap = swr_get_out_samples(swr, f->nb_samples);
                if (cap > 0) {
                    m_resampled.resize(size_t(cap) * kAudioChannels);
                    uint8_t* dst = reinterpret_cast<uint8_t*>(m_resampled.data());
                    const int got =
                        swr_convert(swr, &dst, cap, const_cast<const uint8_t**>(f->extended_data),
                                    f->nb_samples);
                    if (got > 0)
                        take(m_resampled.data(), got);
                }
            }
            av_frame_unref(f);
            continue;
        }
        if (r == AVERROR_EOF) {
            // Converting with no input drains the samples the resampler still holds, which belong
            // to the end of the sound.
            if (d->swr) {
                const int cap = swr_get_out_samples(d->swr.get(), 0);
                if (cap > 0) {
                    m_resampled.resize(size_t(cap) * kAudioChannels);
                    uint8_t* dst = reinterpret_cast<uint8_t*>(m_resampled.data());
                    const int got = swr_convert(d->swr.get(), &dst, cap, nullptr, 0);
                    if (got > 0)
                        take(m_resampled.data(), got);
                }
            }
            if (!m_srcDone)
                checkRanDry();
            finishSource();
            break;
        }
        // The decoder has been told there is no more input, yet gave neither a frame nor an end;
        // stopping here keeps the loop from spinning.
        if (m_demuxEof) {
            if (r != AVERROR(EAGAIN))
                noteFault(d->path); // the decoder failed on what it was given
            checkRanDry();
            finishSource();
            break;
        }
        if (r != AVERROR(EAGAIN))
            noteFault(d->path);
        r = readInterruptible(d->fmt.get(), d->pkt.get());
        if (r < 0) {
            // Leaves m_srcDone unset: an interruption is not the end of the source.
            if (r == AVERROR_EXIT)
                return false;
            if (r != AVERROR_EOF)
                noteFault(d->path);
            // Single read errors are passed over; the 33rd in a row ends the input, as does the
            // end of the file. The null packet puts the decoder into draining, so the next rounds
            // fetch its last frames and then AVERROR_EOF.
            if (r == AVERROR_EOF || avio_feof(d->fmt->pb) || ++readErrors > 32) {
                m_demuxEof = true;
                avcodec_send_packet(d->dec.get(), nullptr);
            }
            continue;
        }
        readErrors = 0;
        if (d->pkt->stream_index == d->index) {
            // A refused packet is skipped.
            const int sent = avcodec_send_packet(d->dec.get(), d->pkt.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                noteFault(d->path);
        }
        av_packet_unref(d->pkt.get());
    }
    // The source may have ended in this very call and still have left samples, so the result
    // depends on the buffer and not on m_srcDone.
    return m_buf.size() > before;
}

} // namespace av
