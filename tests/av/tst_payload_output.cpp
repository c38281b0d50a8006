// The output file of a passthrough copy, fed by a muxer that writes each packet as it is:
// whatever mix of packets from memory and byte ranges of source files goes in (copied inside
// the kernel or through a buffer, read or never read), the file holds exactly those bytes in
// that order.
#include "av/payload_output.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace av;
using namespace av::detail;

namespace {

// One packet: `size` bytes at `pos` of source `source` (0 or 1), or from memory (source -1).
struct Part {
    int source;
    int64_t pos;
    int size;
    bool unread = false; // its data holds zeros: only the file has its bytes
};

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

} // namespace

Q_DECLARE_METATYPE(QList<Part>)

class TestPayloadOutput : public QObject {
    Q_OBJECT

private slots:
    void holdsTheBytesOfEveryPart_data();
    void holdsTheBytesOfEveryPart();
};

void TestPayloadOutput::holdsTheBytesOfEveryPart_data() {
    QTest::addColumn<QList<Part>>("parts");
    constexpr int MiB = 1 << 20;
    // The output starts at 0: a part at a multiple of 4096 of its source that follows parts of
    // such sizes lies at the same place within its pages in both files.
    QTest::newRow("in step") << QList<Part>{{0, 8192, 3 * MiB}, {0, 3 * MiB + 8192, 4096}};
    QTest::newRow("out of step, longer than the copy buffer")
        << QList<Part>{{0, 1234, 2 * MiB + 777}, {0, 2 * MiB + 2011, 100000}};
    QTest::newRow("two sources taking turns, memory between")
        << QList<Part>{{0, 100, 5000},   {1, 4096, 8192},  {-1, 0, 333},    {0, 5100, 70000},
                       {1, 12288, 4096}, {-1, 0, 1},       {1, 16384, 9999}, {0, 9, 4087},
                       {0, 4096, 4096},  {-1, 0, 2 * MiB}, {1, 40000, 1}};
    QTest::newRow("unread, in and out of step")
        << QList<Part>{{0, 0, 65536, true}, {1, 65536 + 7, 300000, true}, {-1, 0, 17},
                       {0, 4096, 123456, true}};
    QTest::newRow("many small parts gathered")
        << [] {
               QList<Part> parts;
               for (int i = 0; i < 1500; ++i)
                   parts.append({i % 3 == 2 ? -1 : i % 3, int64_t(i) * 1000 + (i % 7), 400 + i % 900,
                                 i % 5 == 0 && i % 3 != 2});
               return parts;
           }();
}

void TestPayloadOutput::holdsTheBytesOfEveryPart() {
    QFETCH(QList<Part>, parts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray sources[2] = {randomBytes(6 << 20, 1), randomBytes(3 << 20, 2)};
    const QByteArray memory = randomBytes(4 << 20, 3);
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("source%1.bin").arg(i));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(sources[i]), sources[i].size());
        f.close();
        fds[i] = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fds[i] >= 0);
    }

    const QString outPath = dir.filePath(QStringLiteral("out.bin"));
    QByteArray expected;
    {
        PayloadOutput out;
        QCOMPARE(out.open(outPath), 0);
        int adopted[2];
        for (int i = 0; i < 2; ++i) {
            adopted[i] = out.adoptSource(fds[i]);
            QVERIFY(adopted[i] >= 0);
        }
        AVFormatContext* muxer = nullptr;
        QVERIFY(avformat_alloc_output_context2(&muxer, nullptr, "data", nullptr) >= 0);
        AVStream* st = avformat_new_stream(muxer, nullptr);
        QVERIFY(st);
        st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
        st->time_base = {1, 1000};
        muxer->pb = out.io();
        QVERIFY(avformat_write_header(muxer, nullptr) >= 0);
        int64_t t = 0;
        for (const Part& part : parts) {
            const QByteArray bytes = part.source < 0
                                         ? memory.mid(part.pos, part.size)
                                         : sources[part.source].mid(part.pos, part.size);
            QCOMPARE(bytes.size(), qsizetype(part.size));
            expected += bytes;
            PacketPtr pkt = makePacket();
            QCOMPARE(av_new_packet(pkt.get(), part.size), 0);
            if (part.unread)
                std::memset(pkt->data, 0, size_t(part.size));
            else
                std::memcpy(pkt->data, bytes.constData(), size_t(part.size));
            pkt->pts = pkt->dts = t++;
            const int err = part.source < 0
                                ? out.writeFrame(muxer, std::move(pkt))
                                : out.writeFrame(muxer, std::move(pkt), adopted[part.source],
                                                 part.pos, part.unread);
            QCOMPARE(err, 0);
        }
        QVERIFY(av_write_trailer(muxer) >= 0);
        muxer->pb = nullptr;
        avformat_free_context(muxer);
        QCOMPARE(out.finish(), 0);
    }
    for (int fd : fds)
        ::close(fd);
    QFile written(outPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray got = written.readAll();
    QCOMPARE(got.size(), expected.size());
    QVERIFY2(got == expected, "the file differs from the parts");
}

QTEST_GUILESS_MAIN(TestPayloadOutput)
#include "tst_payload_output.moc"
