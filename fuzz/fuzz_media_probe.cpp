// Fuzz target for the media probe: the bytes are written to a file, which is then opened,
// probed, given a thumbnail, a filmstrip and waveform peaks, as an imported file is.
//
// Property checked: no crash, no sanitizer report, no hang; a file that is not usable media
// fails with a QuenError or an empty result. Finds are kept in fuzz/regressions/media/ and
// replayed by tests/model/tst_media_probe_fuzz.
#include "media_probe_steps.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

char g_folder[4096];
char g_file[4096 + 8];

void removeInput() {
    std::remove(g_file);
    rmdir(g_folder);
}

// One file per fuzzing process, rewritten for every input; removed when the process ends.
// No extension: FFmpeg must recognise the bytes by their content, as it does for any file.
const char* inputPath() {
    if (!g_file[0]) {
        const QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/quen-fuzz-media-XXXXXX";
        std::snprintf(g_folder, sizeof g_folder, "%s", pattern.constData());
        if (!mkdtemp(g_folder)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::snprintf(g_file, sizeof g_file, "%s/input", g_folder);
        std::atexit(removeInput);
    }
    return g_file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    QFile file(QString::fromLocal8Bit(inputPath()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::abort();
    }
    file.close();
    fuzzsteps::probeMediaFile(file.fileName());
    return 0;
}
