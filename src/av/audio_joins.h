#pragma once
// AAC joins of a lossless export, encoded again so that they do not click.
//
// An AAC decoder overlaps the second half of each frame's transform with the first half of
// the next one's. Where a copy puts a packet of one piece after a packet of another (another
// source, or another place of the same one), that overlap adds two unrelated halves: a soft
// burst of up to 20 ms. So the few packets around such a join are made anew: the sources are
// decoded around it, their samples are put together as the timeline places them, and that
// sound is encoded with FFmpeg's AAC encoder into exactly the output slots of the packets it
// replaces. The encoder is fed the real sound before the first replaced slot and after the
// last, so the overlap with the copied packets on both sides adds halves of one signal; its
// priming frame falls in that lead and is dropped.
//
// Only AAC-LC streams whose AudioSpecificConfig the encoder writes alike (object type, rate,
// channels, 1024-sample frames) are treated; anything else is left to the plain copy. Each
// encoded run is decoded together with its copied neighbours and kept only when it comes
// back close to the sound it stands for; otherwise the join keeps its copied packets.
//
// Thread-safe for different calls.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct AVCodecParameters;

namespace av::detail::audiojoins {

// A packet of a source, in sample units of the track's rate.
struct SourcePacket {
    int64_t at = 0; // where its sound starts, in the source's decoded timeline
    int64_t pos = -1;
    int size = 0;
};

// One piece of the track as the copy placed it.
struct Piece {
    QString path; // its source, to tell pieces of one source apart
    int fd = -1;  // for reading the packets' bytes
    std::vector<SourcePacket> packets; // the source's packets around the piece, in order
    int64_t startAt = 0; // output sample from which the timeline shows this piece
    int64_t offset = 0;  // source sample = output sample + offset
};

// A copied packet of the output, in output order.
struct Slot {
    int64_t at = 0;    // output sample where its sound starts
    int64_t length = 0; // samples
    int piece = -1;
    int packet = -1; // index into the piece's packets
};

struct Replacement {
    size_t slot = 0;
    QByteArray data;
};

struct Result {
    std::vector<Replacement> packets;
    int joins = 0;   // joins of unrelated packets
    int encoded = 0; // of those, the ones encoded again
};

// Whether this stream's joins can be encoded again here.
bool encodable(const AVCodecParameters* source);
// The same for an AAC stream of this AudioSpecificConfig, rate and channel count.
bool encodable(const QByteArray& audioSpecificConfig, int sampleRate, int channels);

// The packets that replace copied ones at the track's joins. `pieces` in timeline order,
// `placed` every output packet in order.
Result encodeJoins(const AVCodecParameters* source, const std::vector<Piece>& pieces,
                   const std::vector<Slot>& placed);

} // namespace av::detail::audiojoins
