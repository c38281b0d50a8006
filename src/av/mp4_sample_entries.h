#pragma once
// Several sample descriptions in one track of a finished MPEG-4 / QuickTime file.
//
// Clips of one codec and size made with different encoder settings carry different parameter
// sets (SPS/PPS, VPS). Their packets can be copied into one track as they are when each run
// of samples points at a sample description holding its own configuration record. The muxer
// writes one description per track; this adds the others afterwards: a copy of the track's
// first visual sample entry (avc1, hvc1, ...) per distinct record, with its configuration box
// (avcC, hvcC, ...) holding that record, chunks split wherever the description changes, and
// `stsc` pointing each chunk at its description.
//
// Plain file work, no FFmpeg. Not thread-safe for one file; different files are fine.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace av::mp4 {

// Samples [firstSample, firstSample + sampleCount) of the track, 0-based in decode order,
// described by `records[record]`.
struct SampleDescriptionRange {
    int64_t firstSample = 0;
    int64_t sampleCount = 0;
    int record = 0;
    bool operator==(const SampleDescriptionRange&) const = default;
};

// Gives the samples of track `trackID` in `path` the configuration records (the payload of
// the configuration box, e.g. an AVCDecoderConfigurationRecord) the ranges name. A record
// equal to the one in the track's first sample entry uses that entry; each other distinct
// record gets one new entry, appended in the order of first use. Samples in no range keep
// the first entry. Ranges may not overlap or reach past the track's samples.
//
// Every box size up to the movie box is rewritten; a movie box in front of the media stays in
// front (the media moves and chunk offsets follow when it grows past the room after it).
// Returns an error text on failure (a track that is not there or has no visual sample entry
// with a configuration box, compact sample sizes, bad ranges); the file may then be
// incomplete (callers delete it).
std::optional<QString> setSampleDescriptions(const QString& path, uint32_t trackID,
                                             const QList<QByteArray>& records,
                                             const QList<SampleDescriptionRange>& ranges);

// For checks: the configuration record of each sample entry of the track, in order, and in
// `perSample` (when given) the 0-based entry index of each sample in decode order. Empty on
// any parse failure.
QList<QByteArray> readSampleDescriptions(const QString& path, uint32_t trackID,
                                         QList<int>* perSample = nullptr);

} // namespace av::mp4
