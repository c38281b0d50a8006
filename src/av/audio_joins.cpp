#include "av/audio_joins.h"

#include "av/ffmpeg_util.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace av::detail::audiojoins {
namespace {

constexpr int kFrame = 1024;
// Frames of real sound the encoder gets before the first replaced slot (its priming frame and
// the frames its window decisions look back on) and after the last (its look-ahead, and the
// half of the last replaced frame's transform that overlaps the next copied packet).
constexpr int kLead = 3;
constexpr int kTail = 3;
// The most error energy, for the sound it stands for, that an encoded run may decode with
// (20 dB below it): coding noise stays far under that, a mismatched overlap does not.
constexpr double kWorst = 0.01;

// The fields of an AudioSpecificConfig that decide how a stream decodes.
struct StreamConfig {
    int objectType = 0;
    int rate = 0;
    int channelConfig = 0;
    bool shortFrames = false; // 960 samples a frame
    bool coreCoder = false;
    bool sbr = false; // an explicit extension says spectral band replication is present
};

class Bits {
public:
    Bits(const uint8_t* d, int n) : m_data(d), m_bits(int64_t(n) * 8) {}
    bool has(int n) const { return m_at + n <= m_bits; }
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_at)
            v = (v << 1) | ((m_data[m_at >> 3] >> (7 - (m_at & 7))) & 1u);
        return v;
    }

private:
    const uint8_t* m_data;
    int64_t m_bits;
    int64_t m_at = 0;
};

bool parseConfig(const uint8_t* d, int n, StreamConfig* c) {
    static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    if (!d || n < 2)
        return false;
    Bits b(d, n);
    const auto objectType = [&b]() -> int {
        if (!b.has(5))
            return -1;
        const int t = int(b.get(5));
        return t == 31 ? (b.has(6) ? 32 + int(b.get(6)) : -1) : t;
    };
    const auto rate = [&b]() -> int {
        if (!b.has(4))
            return -1;
        const uint32_t index = b.get(4);
        if (index == 15)
            return b.has(24) ? int(b.get(24)) : -1;
        return index < 13 ? kRates[index] : -1;
    };
    c->objectType = objectType();
    c->rate = rate();
    if (c->objectType < 0 || c->rate <= 0 || !b.has(4))
        return false;
    c->channelConfig = int(b.get(4));
    if (c->objectType != 2) // only AAC-LC is looked into further
        return true;
    if (!b.has(3))
        return false;
    c->shortFrames = b.get(1) != 0;
    c->coreCoder = b.get(1) != 0;
    if (c->coreCoder)
        return true;
    b.get(1); // extension flag: none for AAC-LC
    // A backward-compatible extension may follow and say that SBR is there after all.
    if (b.has(16) && b.get(11) == 0x2b7 && objectType() == 5 && b.has(1))
        c->sbr = b.get(1) != 0;
    return true;
}

bool plainLc(const StreamConfig& c) {
    return c.objectType == 2 && !c.shortFrames && !c.coreCoder && !c.sbr &&
           c.channelConfig >= 1 && c.channelConfig <= 7;
}

CodecContextPtr openEncoder(const AVCodecParameters* source) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return {};
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return {};
    const int channels = source->ch_layout.nb_channels;
    if (source->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&ctx->ch_layout, &source->ch_layout);
    else
        av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = source->sample_rate;
    ctx->time_base = {1, source->sample_rate};
    // At least the source's rate, and never starved: a few frames may spend freely. The
    // format allows 6144 bits per channel and frame.
    const int64_t most = int64_t(6144) * source->sample_rate / kFrame * channels;
    ctx->bit_rate = std::min(most, std::max<int64_t>(source->bit_rate, int64_t(160000) * channels));
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 || ctx->frame_size != kFrame)
        return {};
    return ctx;
}

CodecContextPtr openDecoder(const AVCodecParameters* source) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec)
        return {};
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), source) < 0)
        return {};
    ctx->pkt_timebase = {1, source->sample_rate};
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return {};
    return ctx;
}

// Planar sound: one vector per channel.
using Sound = std::vector<std::vector<float>>;

Sound silence(int channels, int64_t length) {
    return Sound(size_t(channels), std::vector<float>(size_t(std::max<int64_t>(length, 0)), 0.0f));
}

// Decodes `packets` in order (from a fresh decoder) and hands each one's frame to `take`
// with the packet's index. False on a read or decode failure.
template <typename Take>
bool decodeRun(const AVCodecParameters* par, const std::vector<std::pair<int, QByteArray>>& run,
               Take take) {
    CodecContextPtr dec = openDecoder(par);
    PacketPtr pkt = makePacket();
    FramePtr frame = makeFrame();
    if (!dec || !pkt || !frame)
        return false;
    for (size_t i = 0; i < run.size(); ++i) {
        av_packet_unref(pkt.get());
        if (av_new_packet(pkt.get(), int(run[i].second.size())) < 0)
            return false;
        std::memcpy(pkt->data, run[i].second.constData(), size_t(run[i].second.size()));
        if (avcodec_send_packet(dec.get(), pkt.get()) < 0)
            return false;
        int got = 0;
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            if (frame->format != AV_SAMPLE_FMT_FLTP ||
                frame->ch_layout.nb_channels != par->ch_layout.nb_channels)
                return false;
            take(i, frame.get());
            av_frame_unref(frame.get());
            ++got;
        }
        if (got != 1)
            return false; // the decoder here gives one frame a packet, without delay
    }
    return true;
}

QByteArray packetBytes(int fd, const SourcePacket& p) {
    QByteArray b;
    if (p.size <= 0 || p.pos < 0)
        return b;
    b.resize(p.size);
    if (::pread(fd, b.data(), size_t(p.size), off_t(p.pos)) != ssize_t(p.size))
        return {};
    return b;
}

// The source's decoded sound over [from, to) (source samples); silence where it has none.
bool decodeSource(const AVCodecParameters* par, const Piece& piece, int64_t from, int64_t to,
                  Sound* out) {
    const int channels = par->ch_layout.nb_channels;
    *out = silence(channels, to - from);
    const std::vector<SourcePacket>& ps = piece.packets;
    size_t first = 0;
    while (first < ps.size() && ps[first].at + kFrame <= from)
        ++first;
    if (first > 0)
        --first; // for the first wanted packet's overlap; its own sound lies before `from`
    std::vector<std::pair<int, QByteArray>> run;
    for (size_t k = first; k < ps.size() && ps[k].at < to; ++k) {
        QByteArray bytes = packetBytes(piece.fd, ps[k]);
        if (bytes.isEmpty())
            return false;
        run.emplace_back(int(k), std::move(bytes));
    }
    return decodeRun(par, run, [&](size_t i, const AVFrame* f) {
        const int64_t at = ps[size_t(run[i].first)].at;
        for (int c = 0; c < channels; ++c) {
            const float* src = reinterpret_cast<const float*>(f->extended_data[c]);
            for (int n = 0; n < f->nb_samples; ++n) {
                const int64_t x = at + n - from;
                if (x >= 0 && x < to - from)
                    (*out)[size_t(c)][size_t(x)] = src[n];
            }
        }
    });
}

struct Interval {
    size_t from = 0, to = 0; // slots [from, to)
};

} // namespace

bool encodable(const AVCodecParameters* source) {
    if (!source || source->codec_id != AV_CODEC_ID_AAC || source->sample_rate <= 0 ||
        source->ch_layout.nb_channels <= 0)
        return false;
    StreamConfig src, enc;
    if (!parseConfig(source->extradata, source->extradata_size, &src) || !plainLc(src) ||
        src.rate != source->sample_rate)
        return false;
    // Configuration 7 is 7.1; the others name their channel count.
    const int channels = src.channelConfig == 7 ? 8 : src.channelConfig;
    if (channels != source->ch_layout.nb_channels)
        return false;
    CodecContextPtr ctx = openEncoder(source);
    if (!ctx || !parseConfig(ctx->extradata, ctx->extradata_size, &enc) || !plainLc(enc))
        return false;
    return enc.objectType == src.objectType && enc.rate == src.rate &&
           enc.channelConfig == src.channelConfig;
}

bool encodable(const QByteArray& audioSpecificConfig, int sampleRate, int channels) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return false;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, std::max(channels, 1));
    par->extradata = static_cast<uint8_t*>(
        av_mallocz(size_t(audioSpecificConfig.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    bool ok = false;
    if (par->extradata) {
        std::memcpy(par->extradata, audioSpecificConfig.constData(),
                    size_t(audioSpecificConfig.size()));
        par->extradata_size = int(audioSpecificConfig.size());
        ok = channels > 0 && encodable(par);
    }
    avcodec_parameters_free(&par);
    return ok;
}

Result encodeJoins(const AVCodecParameters* source, const std::vector<Piece>& pieces,
                   const std::vector<Slot>& placed) {
    Result result;
    if (pieces.size() < 2 || placed.empty() || !encodable(source))
        return result;
    const int channels = source->ch_layout.nb_channels;
    const size_t count = placed.size();
    // A run and its copied neighbours must be what they seem: whole frames one after another,
    // each where its piece's offset puts it. Where one is not (a source's short last packet,
    // a gap in its times), the joins next to it keep their packets.
    std::vector<bool> regular(count, true);
    for (size_t k = 0; k < count; ++k) {
        const Slot& s = placed[k];
        if (s.piece < 0 || size_t(s.piece) >= pieces.size() || s.packet < 0 ||
            size_t(s.packet) >= pieces[size_t(s.piece)].packets.size())
            return result;
        if (s.length != kFrame || pieces[size_t(s.piece)].packets[size_t(s.packet)].at !=
                                      s.at + pieces[size_t(s.piece)].offset)
            regular[k] = false;
        if (k > 0 && s.at != placed[k - 1].at + kFrame)
            regular[k] = regular[k - 1] = false;
    }
    const auto allRegular = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (!regular[k])
                return false;
        return true;
    };
    for (size_t p = 1; p < pieces.size(); ++p)
        if (pieces[p].startAt < pieces[p - 1].startAt)
            return result;
    // The piece the timeline shows at output sample x.
    const auto pieceAt = [&](int64_t x) {
        size_t p = 0;
        while (p + 1 < pieces.size() && pieces[p + 1].startAt <= x)
            ++p;
        return int(p);
    };
    // Slot k's sound is all of piece q.
    const auto pure = [&](size_t k, int q) {
        return pieceAt(placed[k].at) == q && pieceAt(placed[k].at + kFrame - 1) == q;
    };

    // Grows the run by a slot where a copied neighbour would not carry the encoder's sound.
    const auto settle = [&](Interval& iv) {
        bool grown = false;
        if (iv.from > 0 && !pure(iv.from, placed[iv.from - 1].piece)) {
            --iv.from;
            grown = true;
        }
        if (iv.to < count && !pure(iv.to, placed[iv.to].piece)) {
            ++iv.to;
            grown = true;
        }
        return grown;
    };

    std::vector<Interval> runs;
    std::vector<int64_t> joinsAt;
    for (size_t p = 1; p < pieces.size(); ++p) {
        if (pieces[p].path == pieces[p - 1].path && pieces[p].offset == pieces[p - 1].offset)
            continue; // the packets go on as in the source
        ++result.joins;
        const int64_t w = pieces[p].startAt;
        joinsAt.push_back(w);
        // From the slot before the one that holds the join to the first slot after it.
        size_t ends = 0;
        while (ends < count && placed[ends].at + kFrame <= w)
            ++ends;
        // A frame on either side more, so that the encoder's short windows around a sudden
        // change stay inside the run and both ends meet the copied packets' long ones.
        Interval iv;
        iv.from = ends > 1 ? ends - 2 : 0;
        iv.to = ends;
        while (iv.to < count && placed[iv.to].at < w)
            ++iv.to;
        iv.to = std::min(count, iv.to + 1);
        if (iv.to > iv.from)
            runs.push_back(iv);
    }
    // Runs that meet become one; each grows until the copied packets on both sides carry the
    // sound the encoder was given there.
    for (bool changed = true; changed;) {
        changed = false;
        std::sort(runs.begin(), runs.end(),
                  [](const Interval& a, const Interval& b) { return a.from < b.from; });
        std::vector<Interval> merged;
        for (const Interval& iv : runs) {
            if (!merged.empty() && iv.from <= merged.back().to)
                merged.back().to = std::max(merged.back().to, iv.to);
            else
                merged.push_back(iv);
        }
        runs = std::move(merged);
        for (Interval& iv : runs)
            changed = settle(iv) || changed;
    }

    // Encodes the run; the encoded packets, or none when they do not decode close to the
    // sound they stand for.
    const auto attempt = [&](const Interval& iv, double* ratio) -> std::vector<QByteArray> {
        const int64_t S = placed[iv.from].at;
        const int64_t E = placed[iv.to - 1].at + kFrame;
        const int64_t x0 = S - int64_t(kLead) * kFrame;
        const int64_t x1 = E + int64_t(kTail) * kFrame;
        // The sound the encoder is given: before the run, the source of the copied packet
        // before it; within it, each piece where the timeline shows it; after it, the source
        // of the copied packet after it.
        const int before = iv.from > 0 ? placed[iv.from - 1].piece : pieceAt(S);
        const int after = iv.to < count ? placed[iv.to].piece : pieceAt(E - 1);
        const auto pieceOf = [&](int64_t x) { return x < S ? before : x >= E ? after : pieceAt(x); };
        Sound target = silence(channels, x1 - x0);
        bool ok = true;
        for (int64_t a = x0; a < x1 && ok;) {
            const int q = pieceOf(a);
            int64_t b = x1;
            if (a < S)
                b = S;
            else if (a < E)
                b = size_t(q) + 1 < pieces.size() ? std::min(E, pieces[size_t(q) + 1].startAt) : E;
            Sound part;
            const int64_t off = pieces[size_t(q)].offset;
            ok = decodeSource(source, pieces[size_t(q)], a + off, b + off, &part);
            for (int c = 0; c < channels && ok; ++c)
                std::copy(part[size_t(c)].begin(), part[size_t(c)].end(),
                          target[size_t(c)].begin() + (a - x0));
            a = b;
        }
        if (!ok)
            return {};

        // Encode; the packet with time t holds the sound from x0 + t.
        CodecContextPtr enc = openEncoder(source);
        FramePtr frame = makeFrame();
        PacketPtr pkt = makePacket();
        if (!enc || !frame || !pkt)
            return {};
        std::vector<QByteArray> encoded(iv.to - iv.from);
        size_t have = 0;
        const auto drain = [&]() {
            for (;;) {
                const int err = avcodec_receive_packet(enc.get(), pkt.get());
                if (err < 0)
                    return err == AVERROR(EAGAIN) || err == AVERROR_EOF;
                const int64_t at = x0 + pkt->pts;
                if (at >= S && at < E && (at - S) % kFrame == 0) {
                    QByteArray& slot = encoded[size_t((at - S) / kFrame)];
                    if (slot.isEmpty()) {
                        slot = QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size);
                        ++have;
                    }
                }
                av_packet_unref(pkt.get());
            }
        };
        for (int64_t at = x0; at < x1 && ok; at += kFrame) {
            av_frame_unref(frame.get());
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = source->sample_rate;
            frame->nb_samples = kFrame;
            frame->pts = at - x0;
            ok = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) >= 0 &&
                 av_frame_get_buffer(frame.get(), 0) >= 0;
            for (int c = 0; c < channels && ok; ++c)
                std::memcpy(frame->extended_data[c], target[size_t(c)].data() + (at - x0),
                            sizeof(float) * kFrame);
            ok = ok && avcodec_send_frame(enc.get(), frame.get()) >= 0 && drain();
        }
        ok = ok && avcodec_send_frame(enc.get(), nullptr) >= 0 && drain();
        if (!ok || have != encoded.size())
            return {};

        // Decoded with its copied neighbours, the run must give the sound it stands for,
        // through the first copied packet after it.
        std::vector<std::pair<int, QByteArray>> run;
        for (size_t k = iv.from >= 2 ? iv.from - 2 : 0; k < std::min(count, iv.to + 2) && ok; ++k) {
            if (k >= iv.from && k < iv.to) {
                run.emplace_back(int(k), encoded[k - iv.from]);
                continue;
            }
            const Piece& piece = pieces[size_t(placed[k].piece)];
            QByteArray bytes = packetBytes(piece.fd, piece.packets[size_t(placed[k].packet)]);
            ok = !bytes.isEmpty();
            run.emplace_back(int(k), std::move(bytes));
        }
        const size_t checkedTo = std::min(count, iv.to + 1);
        double error = 0, energy = 0;
        ok = ok && decodeRun(source, run, [&](size_t i, const AVFrame* f) {
                 const size_t k = size_t(run[i].first);
                 if (k < iv.from || k >= checkedTo)
                     return;
                 for (int c = 0; c < channels; ++c) {
                     const float* got = reinterpret_cast<const float*>(f->extended_data[c]);
                     const float* want = target[size_t(c)].data() + (placed[k].at - x0);
                     for (int n = 0; n < std::min(f->nb_samples, kFrame); ++n) {
                         error += double(got[n] - want[n]) * double(got[n] - want[n]);
                         energy += double(want[n]) * double(want[n]);
                     }
                 }
             });
        const double samples = double(checkedTo - iv.from) * kFrame * channels;
        // Coding noise stays far below the sound; two unrelated halves of a transform do not.
        *ratio = (error + 1e-12) / (energy + 1e-8 * samples);
        if (!ok || *ratio > kWorst)
            return {};
        return encoded;
    };

    // The runs as they are, all at once: they are independent, and each costs milliseconds
    // of decoding and encoding, which an export of many pieces would otherwise add up.
    // Only runs whose packets and copied neighbours are regular are encoded (see below).
    std::vector<std::vector<QByteArray>> asTheyAre(runs.size());
    std::vector<char> tried(runs.size(), 0); // not bool: the workers write their own elements
    {
        std::atomic<size_t> next{0};
        const auto work = [&] {
            for (size_t r; (r = next++) < runs.size();) {
                const Interval& iv = runs[r];
                if (!allRegular(iv.from >= 2 ? iv.from - 2 : 0, std::min(count, iv.to + 2)))
                    continue;
                double ratio = 0;
                asTheyAre[r] = attempt(iv, &ratio);
                tried[r] = 1;
            }
        };
        const size_t workers =
            std::min<size_t>(runs.size(), std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < workers; ++i)
            helpers.emplace_back(work);
        work();
        for (std::thread& t : helpers)
            t.join();
    }

    // Each run as it is, else grown a frame on both sides at a time while it stays clear of
    // its neighbours (with a copied packet between).
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t low = r > 0 ? runs[r - 1].to + 1 : 0;
        const size_t high = r + 1 < runs.size() ? runs[r + 1].from - 1 : count;
        Interval iv = runs[r];
        std::vector<QByteArray> encoded;
        for (int grow = 0; grow < 4 && encoded.empty(); ++grow) {
            if (grow > 0) {
                iv.from = iv.from > 0 ? iv.from - 1 : 0;
                iv.to = std::min(count, iv.to + 1);
                while (settle(iv)) {
                }
            }
            if (iv.from < low || iv.to > high ||
                !allRegular(iv.from >= 2 ? iv.from - 2 : 0, std::min(count, iv.to + 2)))
                break;
            double ratio = 0;
            encoded = grow == 0 && tried[r] ? std::move(asTheyAre[r]) : attempt(iv, &ratio);
        }
        if (encoded.empty())
            continue;
        for (size_t k = iv.from; k < iv.to; ++k)
            result.packets.push_back({k, std::move(encoded[k - iv.from])});
        const int64_t S = placed[iv.from].at, E = placed[iv.to - 1].at + kFrame;
        result.encoded += int(std::count_if(joinsAt.begin(), joinsAt.end(),
                                            [&](int64_t w) { return w >= S && w <= E; }));
        runs[r] = iv;
    }
    return result;
}

} // namespace av::detail::audiojoins
