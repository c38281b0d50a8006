// Audio link and unlink: the state rule, the unlink with its loaded audio partner, re-link.
#include "support/fixtures.h"
#include "support/project_support.h"

#include <QSignalSpy>

using namespace projtest;

namespace {

// Switches clips between one linked clip and a video half plus an audio half that share a group
// id, and checks the link state, clip order, selection and undo step. Unlinking takes two stages:
// toggleLinkAV records the step at once, and the clips change only when the audio partner has
// loaded, so those cases call settle before reading the result. Re-linking finishes inside the
// call. Cases that unlink successfully use the media file made in initTestCase; the others work on
// clips without loading anything from it, with halves built by this helper from a base clip, a
// stream mask and a group.
Clip member(const Clip& base, StreamMask mask, const QUuid& group) {
    return with(base, [&](Clip& c) {
        c.streamMask = mask;
        c.linkGroupID = group;
    });
}

} // namespace

class TestProjectLink : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled in by initTestCase through the pointer it passes to makeMedia, so mediaClip gives a
    // loadable clip only after that has run.
    QString m_media;

    // Builds a clip on the real file with a waveform, peaks and a filmstrip already set, so a test
    // can tell what the partner takes over and what it leaves behind. The pixels do not matter:
    // waveforms are compared as pointers, so the partner must share the same image object.
    Clip mediaClip(double start, double in, double out) {
        Clip c = fileClip(m_media, start, in, out, 6);
        c.waveform = std::make_shared<QImage>(8, 8, QImage::Format_ARGB32);
        c.waveformPeaks = QList<float>{0.25f, 0.75f};
        c.filmstrip = {std::make_shared<QImage>()};
        return c;
    }

private slots:
    void initTestCase() {
        QVERIFY(fixtures::makeMedia(m_dir, {{&m_media, "av.mp4", 6, true, QSize(160, 120)}}));
    }

    void linkState_data() {
        QTest::addColumn<bool>("hasVideo");
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("state");
        const int none = int(ClipLinkState::none), linked = int(ClipLinkState::linked),
                  unlinked = int(ClipLinkState::unlinked);
        // A clip with picture and sound that plays both is linked, whether or not it carries a
        // group. Otherwise the group decides: with one the clip reads as unlinked, without one it
        // has no link state. That holds for an audio file too, even though its mask says both.
        QTest::newRow("both streams") << true << true << int(StreamMask::both) << false << linked;
        QTest::newRow("both streams with a group")
            << true << true << int(StreamMask::both) << true << linked;
        QTest::newRow("video half")
            << true << true << int(StreamMask::videoOnly) << true << unlinked;
        QTest::newRow("audio half")
            << true << true << int(StreamMask::audioOnly) << true << unlinked;
        QTest::newRow("audio only, no group")
            << true << true << int(StreamMask::audioOnly) << false << none;
        QTest::newRow("audio file") << false << true << int(StreamMask::both) << false << none;
        QTest::newRow("audio file in a group")
            << false << true << int(StreamMask::both) << true << unlinked;
    }
    void linkState() {
        QFETCH(bool, hasVideo);
        QFETCH(bool, hasAudio);
        QFETCH(int, mask);
        QFETCH(bool, group);
        QFETCH(int, state);
        Project p;
        const Clip c = with(clip(0, 0, 4), [&](Clip& x) {
            x.hasVideo = hasVideo;
            x.hasAudio = hasAudio;
            x.streamMask = StreamMask(mask);
            if (group)
                x.linkGroupID = QUuid::createUuid();
        });
        p.setClips({c});
        QCOMPARE(int(p.linkState(c.id)), state);
        // An id that no clip has gives the same answer as a clip that cannot be linked.
        QCOMPARE(int(p.linkState(QUuid::createUuid())), int(ClipLinkState::none));
    }

    void unlink_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("rate 1") << 1.0;
        QTest::newRow("rate 2") << 2.0;
    }
    void unlink() {
        QFETCH(double, rate);
        Project p;
        // The neighbours on both sides show where the partner goes: directly after the video half,
        // at index 2, with the later clip pushed to index 3.
        const Clip before0 = clip(0, 0, 1);
        Clip c = mediaClip(3, 1, 4);
        c.rateMultiplier = rate;
        const Clip after = clip(9, 0, 1);
        const QList<Clip> before{before0, c, after};
        p.setClips(before);
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(50);
        p.toggleLinkAV(c.id);
        // The step exists from the moment of the request, before any clip has changed.
        QCOMPARE(p.undoActionName(), std::optional<QString>("Unlink Audio"));
        QCOMPARE(p.clips(), before); // nothing changes until the partner has loaded
        settle();
        QCOMPARE(p.clips().size(), 4);
        const Clip video = p.clips().at(1);
        const Clip partner = p.clips().at(2);
        // The group id is created during the unlink, so it is read from the result. It must be set
        // before the comparisons below borrow it, or two missing ids would pass as a match.
        QVERIFY(video.linkGroupID);
        QCOMPARE(video, with(c, [&](Clip& x) {
                     x.streamMask = StreamMask::videoOnly;
                     x.linkGroupID = video.linkGroupID;
                 }));
        QVERIFY(partner.id != c.id);
        QVERIFY(partner.streamMask == StreamMask::audioOnly);
        QCOMPARE(partner.linkGroupID, video.linkGroupID);
        QCOMPARE(partner.inSeconds, 1.0);
        QCOMPARE(partner.outSeconds, 4.0);
        QCOMPARE(partner.startOnTimeline, 3.0);
        QCOMPARE(partner.waveform, c.waveform);
        QCOMPARE(partner.waveformPeaks, c.waveformPeaks);
        // The partner has no picture, so the filmstrip of the source clip must not come along,
        // unlike the waveform and its peaks.
        QVERIFY(partner.filmstrip.isEmpty());
        QCOMPARE(partner.url, c.url);
        // The partner keeps the clip's rate, so both halves span the same time.
        QCOMPARE(partner.rateMultiplier, rate);
        // At rate 2 the 3 s between the trims last 1.5 s, so both halves cover 3 .. 4.5.
        QCOMPARE(p.globalRange(partner.id), p.globalRange(video.id));
        QVERIFY(p.linkState(video.id) == ClipLinkState::unlinked);
        QVERIFY(p.linkState(partner.id) == ClipLinkState::unlinked);
        // One change in total: the request leaves the token alone and the landing of the partner
        // advances it.
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{c.id});
        QCOMPARE(p.playheadGlobal(), 50.0);
        const QList<Clip> unlinked = p.clips();
        p.undo();
        QCOMPARE(p.clips(), before);
        p.redo();
        // Checked without another settle, so the step has to hold the clips as they were after the
        // partner landed; redo does not wait for a second load.
        QCOMPARE(p.clips(), unlinked);
    }

    // The audio of a reversed clip plays forward over the stretch its video shows.
    void unlinkReversed_data() {
        QTest::addColumn<bool>("withCopy");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("partnerIn");
        QTest::addColumn<double>("partnerOut");
        QTest::newRow("render pending") << false << 1.0 << 5.0 << 1.0 << 5.0;
        // The copy runs backwards from the forward out point 5, so position t in it shows source
        // time 5 - t. Its trims 0.5 .. 3.5 become 5 - 3.5 = 1.5 and 5 - 0.5 = 4.5, in forward
        // order.
        QTest::newRow("copy landed, trimmed") << true << 0.5 << 3.5 << 1.5 << 4.5;
    }
    void unlinkReversed() {
        QFETCH(bool, withCopy);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, partnerIn);
        QFETCH(double, partnerOut);
        Project p;
        Clip c = mediaClip(0, in, out);
        c.isReversed = true;
        c.forwardInSeconds = 1;
        c.forwardOutSeconds = 5;
        if (withCopy)
            c.reversedURL = QUrl::fromLocalFile(m_dir.filePath("quenlark-reversed-z.mov"));
        p.setClips({c});
        p.toggleLinkAV(c.id);
        settle();
        QCOMPARE(p.clips().size(), 2);
        const Clip partner = p.clips().at(1);
        QVERIFY(!partner.isReversed && !partner.reversedURL);
        QCOMPARE(partner.inSeconds, partnerIn);
        QCOMPARE(partner.outSeconds, partnerOut);
        // The conversion keeps the length: 3.5 - 0.5 and 4.5 - 1.5 are both 3 s, so picture and
        // sound still end together.
        QCOMPARE(Project::timelineLength(partner), Project::timelineLength(p.clips().at(0)));
        QVERIFY(p.clips().at(0).isReversed);
    }

    void unlinkLandsOnTheClipAsItIsNow() {
        Project p;
        const Clip c = mediaClip(0, 0, 4);
        p.setClips({c});
        p.toggleLinkAV(c.id);
        p.toggleLinkAV(c.id); // still linked: a second request, which must not land twice
        p.moveClip(c.id, 2);  // a move made while the partner loads survives
        settle();
        QCOMPARE(p.clips().size(), 2);
        QCOMPARE(p.clips().at(0).startOnTimeline, 2.0);
        QCOMPARE(p.clips().at(1).startOnTimeline, 2.0);
        // Two requests were made but one partner landed, and the bare moveClip call does not count
        // by itself.
        QCOMPARE(p.compositionToken(), qint64(1));

        // Deleted before the partner lands: nothing is written.
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.toggleLinkAV(c.id);
        // The load is still under way when its clip goes. Its result must find no clip to attach
        // to and must not leave an audio half on its own.
        p.deleteSelected();
        settle();
        QVERIFY(p.clips().isEmpty());
    }

    void unlinkOfMissingMediaKeepsItsStep() {
        Project p;
        Clip c = fileClip(m_dir.filePath("moved-away.mp4"), 0, 0, 4, 4);
        c.isMissing = true;
        p.setClips({c});
        QVERIFY(p.linkState(c.id) == ClipLinkState::linked);
        p.toggleLinkAV(c.id);
        settle();
        QCOMPARE(p.clips(), QList<Clip>{c});
        // A failed load does not take back the step recorded at the request. The token stays at 0
        // because no clip changed.
        QCOMPARE(p.undoActionName(), std::optional<QString>("Unlink Audio"));
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    // Re-link of V (video half) and A (audio half) among X; the merged clip M keeps V's id
    // and V's place against X, wherever A stood.
    void relinkOrder_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("expected");
        QTest::newRow("A V X") << "AVX"
                               << "MX";
        QTest::newRow("V A X") << "VAX"
                               << "MX";
        QTest::newRow("X A V") << "XAV"
                               << "XM";
        QTest::newRow("V X A") << "VXA"
                               << "MX";
        QTest::newRow("A X V") << "AXV"
                               << "XM";
        QTest::newRow("X V A") << "XVA"
                               << "XM";
        QTest::newRow("A V X X") << "AVXX"
                                 << "MXX";
        // V has two X before it and one after it, so M comes third. The place of A plays no part.
        QTest::newRow("X A X V X") << "XAXVX"
                                   << "XXMX";
    }
    void relinkOrder() {
        QFETCH(QString, order);
        QFETCH(QString, expected);
        Project p;
        const QUuid group = QUuid::createUuid();
        const Clip v = member(clip(0, 1, 4), StreamMask::videoOnly, group);
        // The audio half was trimmed and moved: its trims go with it.
        const Clip a = with(member(clip(0, 1, 4), StreamMask::audioOnly, group), [](Clip& c) {
            c.inSeconds = 2;
            c.startOnTimeline = 7;
            c.rateMultiplier = 3;
        });
        // The starts 10, 11, 12 and so on make the clips tell apart, so a swap of two of them
        // would fail the comparison.
        QList<Clip> others; // every X its own clip, kept in their order
        QList<Clip> before;
        for (QChar ch : order) {
            if (ch == u'X')
                others << clip(10 + others.size(), 0, 2);
            // The last entry is read only for an X, which the line above has just added, so the
            // list is never empty at that point.
            before << (ch == u'V' ? v : ch == u'A' ? a : others.last());
        }
        p.setClips(before);
        // The request comes through the audio half, yet the merged clip keeps the id, trims, start
        // and rate of the video half. The differing values given to the audio half would expose a
        // mix-up.
        p.toggleLinkAV(a.id);
        const Clip merged = with(v, [](Clip& c) {
            c.streamMask = StreamMask::both;
            c.linkGroupID.reset();
        });
        QList<Clip> want;
        qsizetype nextOther = 0;
        // Both strings of a row must hold the same number of X, since each X here takes the next
        // clip from the list.
        for (QChar ch : expected)
            want << (ch == u'M' ? merged : others.at(nextOther++));
        QCOMPARE(p.clips(), want);
        QVERIFY(p.linkState(v.id) == ClipLinkState::linked);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.undoActionName(), std::optional<QString>("Re-link Audio"));
        p.undo();
        QCOMPARE(p.clips(), before);
        p.redo();
        QCOMPARE(p.clips(), want);
    }

    void relinkSelection_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("selectsMerged");
        // The id of the audio half disappears in the merge, so a selection on it has to move to
        // the surviving video id.
        QTest::newRow("audio half") << "A" << true;
        QTest::newRow("video half") << "V" << true;
        QTest::newRow("unrelated clip") << "X" << false;
        QTest::newRow("nothing") << "" << false;
    }
    void relinkSelection() {
        QFETCH(QString, selected);
        QFETCH(bool, selectsMerged);
        Project p;
        const QUuid group = QUuid::createUuid();
        const Clip v = member(clip(0, 0, 4), StreamMask::videoOnly, group);
        const Clip a = member(clip(0, 0, 4), StreamMask::audioOnly, group);
        const Clip x = clip(10, 0, 2);
        p.setClips({v, a, x});
        if (selected == "A")
            p.setSelectedClipID(a.id);
        else if (selected == "V")
            p.setSelectedClipID(v.id);
        else if (selected == "X")
            p.setSelectedClipID(x.id);
        // Read before the toggle, so the rows without a selected half compare with the actual
        // earlier selection, empty or not.
        const QSet<QUuid> selectionBefore = p.selectedClipIDs();
        p.toggleLinkAV(v.id);
        if (selectsMerged)
            QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{v.id});
        else
            QCOMPARE(p.selectedClipIDs(), selectionBefore);
    }

    // Groups that are not one picture and one sound are left alone, with no step.
    void relinkRefuses_data() {
        QTest::addColumn<QString>("masks"); // one letter per member: V, A or B (both)
        QTest::newRow("two audio halves") << "AA";
        QTest::newRow("two video halves") << "VV";
        QTest::newRow("group of three") << "VAA";
        QTest::newRow("lone member") << "A";
        QTest::newRow("both-streams member and audio") << "BA";
    }
    void relinkRefuses() {
        QFETCH(QString, masks);
        Project p;
        const QUuid group = QUuid::createUuid();
        QList<Clip> before;
        for (QChar ch : masks) {
            // Any letter other than V or A gets both streams, which is how B is built.
            const StreamMask m = ch == u'V'   ? StreamMask::videoOnly
                                 : ch == u'A' ? StreamMask::audioOnly
                                              : StreamMask::both;
            // A both-streams member of an audio file reads as unlinked and reaches re-link.
            before << with(member(clip(0, 0, 4), m, group), [&](Clip& c) {
                if (ch == u'B')
                    c.hasVideo = false;
            });
        }
        p.setClips(before);
        // Every member makes the request in turn, so the refusal cannot depend on which clip of
        // the group asks.
        for (const Clip& c : before)
            p.toggleLinkAV(c.id);
        QCOMPARE(p.clips(), before);
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    void toggleOnPlainClipDoesNothing() {
        Project p;
        const Clip c = audioClip(0, 0, 4);
        p.setClips({c});
        p.toggleLinkAV(c.id);
        p.toggleLinkAV(QUuid::createUuid());
        // Waiting gives an unlink started by mistake time to land, so the comparison below would
        // catch it.
        settle();
        QCOMPARE(p.clips(), QList<Clip>{c});
        QVERIFY(!p.canUndo());
    }
};

// No GUI application is needed, because QImage, unlike QPixmap, works without one.
QTEST_GUILESS_MAIN(TestProjectLink)
#include "tst_project_link.moc"
