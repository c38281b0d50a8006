#pragma once
// Smart cut for H.264 and HEVC in MPEG-4: what a lossless export needs to re-encode the few frames
// between a cut that is not on an IDR picture and the next IDR picture, so that the copied
// samples around them form one continuous, decodable stream.
//
// H.264: the encoded frames share the source's sample description: their SPS and PPS get an
// id the source's parameter sets do not use, and the configuration record lists both (it can
// hold several), so every reader finds them where it looks for parameter sets.
// HEVC: the encoder cannot choose its parameter sets' ids, so they are changed afterwards
// (hevc_ids.h) to ids the source does not use, and the source's `hvcC` record lists both;
// before each encoded IDR picture the source's and then the renumbered parameter sets also
// go in band, for readers that keep only the first parameter set of each kind they find. Where that cannot be done, each run of encoded
// frames gets its own `hvcC` record (and sample description), with its parameter sets in band
// too.
//
// Internal to the passthrough export. The functions are thread-safe for different jobs.
// Failures throw QuenError (NotExact when the cut cannot be made here).
#include "av/ffmpeg_util.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace av::detail::smartcut {

// An `avcC` configuration record, taken apart.
struct AvcConfig {
    uint8_t profile = 0, compatibility = 0, level = 0;
    int lengthSize = 4;
    QList<QByteArray> sps, pps;
    QByteArray rest; // what follows the PPS (the high-profile extension), kept as it is

    // False when `data` is not a configuration record.
    bool parse(const uint8_t* data, int size);
    QByteArray serialize() const;
    // The lowest SPS/PPS id that none of the record's parameter sets uses, or -1.
    int unusedId() const;
    // Whether one of the record's SPS or PPS has the id (true when one cannot be read).
    bool usesId(int id) const;
    // The pictures' format (chroma format and bit depth) its first SPS gives, or none.
    AVPixelFormat pixelFormat() const;
    // The record's SPS and PPS as the NAL units of a sample (each behind a `lengthSize`-byte
    // length), for a sample that carries them in band. Empty when one does not fit the length.
    QByteArray inBand() const;
    // Whether the frames of this stream can be encoded again next to its own: false for
    // lossless streams (transform bypass), whose copied pictures after pictures of another SPS
    // FFmpeg's decoder gets wrong when it decodes with frame threads (as players do; with one
    // thread or slice threads they decode right).
    bool allowsSmartCut() const;
    // Whether one of its SPS codes losslessly (transform bypass); true when one cannot be read.
    bool losslessCoding() const;
};

// One sample of a source track, as stored: times in the source's time base.
struct SourceSample {
    int64_t pts = 0, dts = 0, duration = 0;
    int64_t pos = -1;
    int size = 0;
    bool key = false; // a sync sample
    bool idr = false; // an IDR picture: nothing after it refers to anything before it
};

// A copied H.264 sample (length-prefixed NAL units) with parameter sets in band: `sets` right
// behind its access unit delimiter (which must come first), or in front when it has none.
QByteArray withParameterSets(const QByteArray& sample, const QByteArray& sets, int lengthSize);

// Whether the length-prefixed H.264 sample at `pos` of `fd` holds an IDR picture. Reads only
// the NAL unit headers.
bool sampleIsIdr(int fd, int64_t pos, int size, int lengthSize);

// HEVC: the same for IDR pictures (a CRA or BLA picture is not one: pictures after it may
// refer to pictures before it).
bool hevcSampleIsIdr(int fd, int64_t pos, int size, int lengthSize);

// HEVC: the length of the NAL unit prefixes an `hvcC` record gives, and the pictures' format
// (chroma format and bit depth) it gives, or 0 and none when the record cannot be read.
int hevcLengthSize(const uint8_t* record, int size);
AVPixelFormat hevcPixelFormat(const uint8_t* record, int size);

// How the encoded frames are made: the source's picture format and stream shape.
struct EncodeSettings {
    const AVCodecParameters* source = nullptr; // the source's stream (extradata: its avcC)
    AVRational frameRate{30, 1};
    bool reorders = true; // the source has B-frames: the encoded frames may have them too
    int parameterSetId = 1;
    int threads = 1;
    int crf = 14;
};

// The parameter sets an encoder with these settings writes (its SPS and PPS NAL units, no
// start codes). Throws NotExact when no such encoder can be opened.
void encoderParameterSets(const EncodeSettings& settings, QByteArray* sps, QByteArray* pps);

// The frames of one cut region: decoded from `decode` (a sync sample and the samples after
// it, in decode order, read from `path`) and the frames whose source pts are `wanted`
// (ascending) encoded as one closed GOP that starts with an IDR picture.
struct EncodeJob {
    QString path;
    const AVCodecParameters* source = nullptr; // of its samples, when not the settings' one
    AVRational timeBase{1, 1}; // of the source's samples
    std::vector<SourceSample> decode;
    std::vector<int64_t> wanted;
    // Result, in decode order: length-prefixed samples, which wanted frame each shows, and
    // whether it is a sync sample.
    struct Packet {
        QByteArray data;
        int frame = 0;
        bool key = false;
    };
    std::vector<Packet> packets;
    // HEVC: the `hvcC` record of the encoded frames' parameter sets, with the encoder's ids.
    QByteArray record;
};

// Runs the jobs, several at a time, each with `settings` (threads split between them so that
// no more than `cores` run at once). Throws the first failure. The source's codec (H.264 or
// HEVC) is the one encoded; for H.264 every encoder must write `expectedSps`.
void encodeAll(std::vector<EncodeJob>& jobs, const EncodeSettings& settings, int lengthSize,
               const QByteArray& expectedSps, int cores);

// HEVC, after encodeAll: gives the jobs' encoded frames parameter set ids that none of
// `sourceRecord`'s parameter sets uses, so that they can share the source's sample
// description. On success the packets refer to the new ids (with the source's and the
// renumbered parameter sets in band at IDR pictures), and `*shared` is the source's record with the renumbered parameter sets
// added. False,
// with the jobs as they were, when the source's ids or the encoder's output cannot be read
// or the jobs' encoders wrote different parameter sets.
bool shareHevcDescription(std::vector<EncodeJob>& jobs, const QByteArray& sourceRecord,
                          int lengthSize, QByteArray* shared);

} // namespace av::detail::smartcut
