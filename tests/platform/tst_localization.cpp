/*
 * Checks two things without a GUI: that L() finds the re-encode reasons in its text table, and
 * that fillFormat() puts a list of values into a printf-like format. L() hands an unknown key back
 * unchanged, and the table check relies on this to tell a missing entry from a real text. The rows
 * of fill_data() pin the edge cases of filling.
 */
#include "platform/localization.h"

#include <QTest>

class TestLocalization : public QObject {
    Q_OBJECT
private slots:
    void tableHoldsReEncodeReasons() {
        for (const char* key : {"reEncodeReason.crop", "reEncodeReason.overlap", "reEncodeReason.noClips",
                                "reEncodeReason.format", "reEncodeReason.differ"}) {
            // Since a missing key comes back as itself, a non-empty text alone would not prove
            // that the entry exists.
            const QString text = L(QString::fromLatin1(key));
            QVERIFY2(!text.isEmpty() && text != QLatin1String(key), key);
        }
    }
    void missingKeyComesBack() { QCOMPARE(L("No such text %d"), QStringLiteral("No such text %d")); }

    void fill_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << "a %@ b" << QVariantList{"x"} << "a x b";
        QTest::newRow("ints") << "%d/%ld/%lld" << QVariantList{1, 22, 1234567} << "1/22/1234567";
        QTest::newRow("percent") << "100%% of %d" << QVariantList{3} << "100% of 3";
        // Filled-in text is not scanned again, so the %d that arrives inside the value stays as it
        // is.
        QTest::newRow("percent-in-value") << "%@" << QVariantList{"50%d"} << "50%d";
        QTest::newRow("unknown-kept") << "%.2f %x" << QVariantList{} << "%.2f %x";
        // When the values run out, a known placeholder becomes empty text, unlike an unknown one,
        // which is kept.
        QTest::newRow("missing-value") << "%d and %@" << QVariantList{5} << "5 and ";
        QTest::newRow("trailing") << "end %" << QVariantList{} << "end %";
    }
    void fill() {
        QFETCH(QString, format);
        QFETCH(QVariantList, values);
        QFETCH(QString, expected);
        QCOMPARE(fillFormat(format, values), expected);
    }
    void differFormatFillsTwoIntegers() {
        const QString text = L("reEncodeReason.differ", QVariantList{1, 2}, "");
        QVERIFY(text.contains(u'1') && text.contains(u'2'));
        QVERIFY(!text.contains(u'%'));
    }
};

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
