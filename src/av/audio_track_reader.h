#pragma once
// One audio track of a composition, decoded edit by edit into interleaved float stereo at
// kAudioSampleRate, with retimed edits passed through a chain of atempo stages (pitch kept).
// Each edit delivers exactly its timeline length in samples: a short source is padded with
// silence, surplus is dropped. Internal to the composition reader.
// Thread-safety: one thread at a time; failures give silence, never throw.
#include "av/composition.h"
#include "av/composition_reader_io.h"

#include <map>
#include <memory>
#include <vector>

namespace av {

// The atempo factors, each within 0.5 ... 2, whose product is `rate`. Empty when the rate
// needs no change or is unusable (not finite, not above 0, absurdly far from 1).
std::vector<double> tempoStages(double rate);

class AudioTrackReader {
public:
    AudioTrackReader(const Track& track, const io::Interrupt* interrupt);
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    // Positions the track at `ticks`.
    void seek(int64_t ticks);

    // Adds the next `frames` stereo frames of this track onto `out` and advances. False when
    // the read was interrupted (the position is then undefined until the next seek).
    bool mixInto(float* out, int frames);

    // The first source that failed while this track was read (could not be opened or read,
    // or its sound ended before both its edit and its stream did), or empty.
    const QString& fault() const { return m_fault; }

private:
    struct Decoder;
    class Tempo;

    void startEdit(int index, int64_t offsetTicks);
    bool produce(float* out, int frames);
    bool decodeMore();
    void take(const float* data, int frames);
    void finishSource();
    void checkRanDry();
    void noteFault(const QString& path);
    bool interrupted() const;

    Track m_track;
    const io::Interrupt* m_interrupt;
    std::map<QString, std::unique_ptr<Decoder>> m_decoders;
    int m_edit = 0;
    int64_t m_remaining = 0; // samples the current edit still delivers
    Decoder* m_decoder = nullptr;
    std::unique_ptr<Tempo> m_tempo;
    std::vector<float> m_buf;       // ready samples, interleaved
    size_t m_bufPos = 0;            // floats already delivered from m_buf
    std::vector<float> m_scratch;   // one chunk being mixed
    std::vector<float> m_resampled; // one decoded frame after resampling
    int64_t m_srcPos = 0;           // 48 kHz sample index of the next resampled sample
    bool m_srcPosKnown = false;
    int64_t m_trimUntil = 0; // first source sample the edit uses
    int64_t m_srcEnd = 0;    // source sample where the edit's range ends
    bool m_srcDone = true;
    bool m_demuxEof = false;
    QString m_fault;
};

} // namespace av
