// Fuzz target for the project-file reader and the clip-record reader.
//
// Property checked besides "no crash, no sanitizer report": whatever reads must write again,
// and the written bytes must read back to the same records and write to the same bytes.
// Regression inputs live in fuzz/regressions/ and are replayed by tests/model/tst_snapshot_fuzz.
#include "model/clip.h"
#include "model/snapshot.h"
#include "platform/error.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

void snapshotRoundTrip(const QByteArray& bytes) {
    QuenSnapshot s;
    try {
        s = decodeSnapshot(bytes);
    } catch (const QuenError&) {
        return;
    }
    try {
        const QByteArray written = encodeSnapshot(s);
        const QuenSnapshot back = decodeSnapshot(written);
        if (!(back == s))
            broken("snapshot differs after a write and a read");
        if (encodeSnapshot(back) != written)
            broken("snapshot bytes differ after a second write");
        for (const QuenSnapshotClip& r : back.clips) {
            if (!(QuenSnapshotClip::fromClip(Clip::missingPlaceholder(r)) ==
                  QuenSnapshotClip::fromClip(Clip::missingPlaceholder(
                      QuenSnapshotClip::fromClip(Clip::missingPlaceholder(r))))))
                broken("placeholder record is not stable");
        }
    } catch (const QuenError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        broken("a snapshot that was read could not be written or read again");
    }
}

void recordsRoundTrip(const QByteArray& bytes) {
    QList<QuenSnapshotClip> records;
    try {
        records = decodeClipRecords(bytes);
    } catch (const QuenError&) {
        return;
    }
    try {
        if (!(decodeClipRecords(encodeClipRecords(records)) == records))
            broken("clip records differ after a write and a read");
    } catch (const QuenError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        broken("clip records that were read could not be written or read again");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    snapshotRoundTrip(bytes);
    recordsRoundTrip(bytes);
    return 0;
}
