#pragma once
// HEVC parameter set ids, changed after encoding.
//
// x265 always numbers its parameter sets VPS 0 / SPS 0 / PPS 0, which are the ids most
// sources use too. Frames it encodes at a cut can share the source's sample description only
// when their parameter sets have ids of their own, so this rewrites them: the ids in the VPS,
// SPS and PPS NAL units and `slice_pic_parameter_set_id` in every slice segment header. The
// ids are Exp-Golomb coded, so a slice segment header is parsed to its end, written again and
// realigned; the slice data after it is copied as it is.
//
// Plain bit work, no FFmpeg. Thread-safe (no shared state).
#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace av::detail::hevcids {

struct Ids {
    int vps = 0; // 0-15
    int sps = 0; // 0-15
    int pps = 0; // 0-63
    bool operator==(const Ids&) const = default;
};

// The VPS, SPS and PPS NAL units (NAL unit header included, no start code or length prefix)
// of an `hvcC` record, by type; nothing when the record cannot be read.
struct ParameterSets {
    QList<QByteArray> vps, sps, pps;
};
std::optional<ParameterSets> parameterSetsOf(const QByteArray& record);

// The lowest ids, 1 and up, that none of the record's parameter sets uses; nothing when the
// record or one of its parameter sets cannot be read, or every id is taken.
std::optional<Ids> unusedIds(const QByteArray& record);

// The record with these NAL units (parameter sets) added to the arrays of their types (an
// array is added for a type the record has none of); nothing when it cannot be read.
std::optional<QByteArray> withParameterSets(const QByteArray& record,
                                            const QList<QByteArray>& units);

// Renumbers the NAL units of one encoder's output. Set up from its one VPS, SPS and PPS.
class Renumberer {
public:
    // False when a parameter set cannot be parsed, they do not refer to each other, or they
    // use a feature this does not know the slice header syntax of.
    bool init(const QByteArray& vps, const QByteArray& sps, const QByteArray& pps, Ids to);

    // The parameter sets with the new ids.
    QByteArray vps() const { return m_vps; }
    QByteArray sps() const { return m_sps; }
    QByteArray pps() const { return m_pps; }

    // One NAL unit with the new ids: a parameter set equal to the encoder's becomes the
    // renumbered one, a slice segment gets its header rewritten, SEI without ids and other
    // units stay as they are. Nothing when the unit cannot be parsed (another parameter set,
    // a slice header that does not end where its syntax says, SEI that names an id).
    std::optional<QByteArray> rewrite(const QByteArray& nal) const;

    struct Stream; // what the slice headers need of the parameter sets

private:
    QByteArray m_vpsIn, m_spsIn, m_ppsIn;
    QByteArray m_vps, m_sps, m_pps;
    Ids m_to;
    int m_ppsFrom = -1; // the id the encoder's slices refer to
    std::shared_ptr<const Stream> m_stream;
};

} // namespace av::detail::hevcids
