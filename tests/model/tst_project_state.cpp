// Project state: initial values, one notification per real change, the change hook, the
// composition token, sheets and zoom.
#include "support/project_support.h"

#include "platform/reduce_motion.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace projtest;

namespace {

// Checks the plain state a Project holds and who hears about a change to it. Three things are
// counted side by side: property signals through QSignalSpy, the change hook through HookCounter,
// and the composition token. They follow different rules: signals mostly wait for a new value,
// while some setters call the hook even for the value already there. The tracker defined here
// reports neither undo nor redo and ignores markModified, which is enough to test how the project
// holds a pointer to it.
class FakeTracker : public EditTracker {
public:
    bool isUndoing() const override { return false; }
    bool isRedoing() const override { return false; }
    void markModified() override {}
};

// Finds the notify signal by property name, so one test body can spy on whichever property a row
// names. An unknown name, or a property without a notify signal, gives an invalid QMetaMethod,
// which the caller has to check before spying.
QMetaMethod notifyOf(const QObject& o, const char* property) {
    const QMetaObject* mo = o.metaObject();
    const int index = mo->indexOfProperty(property);
    return index < 0 ? QMetaMethod() : mo->property(index).notifySignal();
}

// Sets the id and the file name and leaves the other fields at their defaults. The id matters
// most, since setExportSheet tells sheets apart by it.
ExportSheetState sheet(const QUuid& id, const QString& name) {
    ExportSheetState s;
    s.id = id;
    s.suggestedFilename = name;
    return s;
}

} // namespace

// Tests do not depend on each other: each builds its own Project, and the reduce-motion override,
// which lives outside the project, is removed at the end of the test that sets it.
class TestProjectState : public QObject {
    Q_OBJECT
private slots:
    // Pins the defaults that other tests here rely on: the rows of notifiesOnlyOnChange must
    // differ from them, and the zoom, crop and mode tests begin by assigning a default again and
    // expecting no signal.
    void initialValues() {
        Project p;
        QVERIFY(p.clips().isEmpty());
        QVERIFY(p.selectedClipIDs().isEmpty());
        QVERIFY(!p.selectedClipID());
        QVERIFY(!p.selectedGap());
        QCOMPARE(p.playheadGlobal(), 0.0);
        QCOMPARE(p.zoomFactor(), 1.0);
        QCOMPARE(p.compositionToken(), qint64(0));
        QVERIFY(p.smallClipMode() == SmallClipMode::proportional);
        QCOMPARE(p.cropInsetTop(), 0.0);
        QCOMPARE(p.cropInsetLeading(), 0.0);
        QCOMPARE(p.cropInsetTrailing(), 0.0);
        QCOMPARE(p.cropInsetBottom(), 0.0);
        QCOMPARE(p.footerHeight(), 282.0);
        QVERIFY(!p.isPresentingSheet());
        QVERIFY(!p.isExporting() && !p.isPlaying() && !p.showCropSheet() && !p.showRetimeSheet());
        QCOMPARE(p.exportProgress(), 0.0);
        QVERIFY(p.exportMessage().isEmpty());
        QVERIFY(!p.exportSheet() && !p.trimReadout() && !p.trimPreview());
        QVERIFY(!p.trimSnappedClipID() && !p.dragLandingX() && !p.systemUndoManager());
        QVERIFY(!p.canUndo() && !p.canRedo());
        QCOMPARE(Project::kMaxHistory, 40);
        QCOMPARE(Project::kDefaultFrameRate, 30.0);
        QCOMPARE(Project::kAudioPreviewWindowSeconds, 6.0);
        // A project without a document changes freely with its do-nothing hook.
        p.didChange();
        p.incrementCompositionToken();
        QCOMPARE(p.compositionToken(), qint64(1));
    }

    // Every writable property notifies once for a new value and not at all for the same one.
    void notifiesOnlyOnChange_data() {
        // A row's value must differ from the initial one, or the expected single signal cannot
        // come: zoomFactor starts at 1 and gets 2, footerHeight starts at 282 and gets 300. Its
        // type must also suit the property, since setProperty returns false for a value it cannot
        // convert.
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        const QUuid id = QUuid::createUuid();
        TrimReadoutInfo readout{id, TrimReadoutInfo::Edge::out, 2.5, 7.0, 120.0, true};
        QTest::newRow("clips") << QByteArray("clips")
                               << QVariant::fromValue(QList<Clip>{clip(0, 0, 4)});
        // The project has no clips here, yet 3.5 must be read back unchanged, so the plain setter
        // does not clamp to the duration.
        QTest::newRow("playhead") << QByteArray("playheadGlobal") << QVariant(3.5);
        QTest::newRow("isExporting") << QByteArray("isExporting") << QVariant(true);
        QTest::newRow("exportProgress") << QByteArray("exportProgress") << QVariant(0.5);
        QTest::newRow("exportMessage")
            << QByteArray("exportMessage") << QVariant(QStringLiteral("Exported"));
        QTest::newRow("showRetimeSheet") << QByteArray("showRetimeSheet") << QVariant(true);
        QTest::newRow("showCropSheet") << QByteArray("showCropSheet") << QVariant(true);
        // Wrapped in std::optional to match the property's type, in which an empty optional means
        // that no sheet is shown.
        QTest::newRow("exportSheet")
            << QByteArray("exportSheet")
            << QVariant::fromValue(std::optional<ExportSheetState>(sheet(id, "a")));
        QTest::newRow("zoomFactor") << QByteArray("zoomFactor") << QVariant(2.0);
        QTest::newRow("trimReadout")
            << QByteArray("trimReadout")
            << QVariant::fromValue(std::optional<TrimReadoutInfo>(readout));
        QTest::newRow("trimPreview") << QByteArray("trimPreview")
                                     << QVariant::fromValue(std::optional<TrimPreviewState>(
                                            TrimPreviewState{QUrl::fromLocalFile("/a.mp4"), 1.5}));
        QTest::newRow("trimSnappedClipID")
            << QByteArray("trimSnappedClipID") << QVariant::fromValue(std::optional<QUuid>(id));
        QTest::newRow("isPlaying") << QByteArray("isPlaying") << QVariant(true);
        QTest::newRow("dragLandingX")
            << QByteArray("dragLandingX") << QVariant::fromValue(std::optional<double>(40.0));
        QTest::newRow("smallClipMode")
            << QByteArray("smallClipMode") << QVariant::fromValue(SmallClipMode::fill);
        QTest::newRow("cropInsetTop") << QByteArray("cropInsetTop") << QVariant(0.1);
        QTest::newRow("cropInsetLeading") << QByteArray("cropInsetLeading") << QVariant(0.1);
        QTest::newRow("cropInsetTrailing") << QByteArray("cropInsetTrailing") << QVariant(0.1);
        QTest::newRow("cropInsetBottom") << QByteArray("cropInsetBottom") << QVariant(0.1);
        QTest::newRow("footerHeight") << QByteArray("footerHeight") << QVariant(300.0);
        QTest::newRow("compositionToken") << QByteArray("compositionToken") << QVariant(qint64(1));
    }
    void notifiesOnlyOnChange() {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        Project p;
        const QMetaMethod notify = notifyOf(p, property.constData());
        // Catches a misspelt property name with a clear message before the spy is built on an
        // invalid signal.
        QVERIFY2(notify.isValid(), property.constData());
        QSignalSpy spy(&p, notify);
        // Writing back the value just read must be silent, the new value must signal once, and
        // repeating it must leave the count at 1. The last comparison shows that the value was
        // stored as well as announced.
        const QVariant before = p.property(property.constData());
        QVERIFY(p.setProperty(property.constData(), before));
        QCOMPARE(spy.count(), 0);
        QVERIFY(p.setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 1);
        QVERIFY(p.setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(p.property(property.constData()), value);
    }

    void everyPropertyHasItsOwnSignal() {
        Project p;
        const QMetaObject* mo = p.metaObject();
        QSet<QByteArray> seen;
        // Starting at propertyOffset leaves out inherited properties such as objectName.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty prop = mo->property(i);
            QVERIFY2(prop.hasNotifySignal(), prop.name());
            const QByteArray name = prop.notifySignal().name();
            // canUndo and canRedo follow the stacks they are computed from.
            if (QByteArray(prop.name()) == "canUndo" || QByteArray(prop.name()) == "canRedo")
                continue;
            // A signal shared by two properties would tell listeners that both had changed when
            // only one had.
            QVERIFY2(!seen.contains(name), prop.name());
            seen.insert(name);
        }
    }

    void exportSheetWithSameIdNotifiesNobody() {
        Project p;
        const QUuid id = QUuid::createUuid();
        p.setExportSheet(sheet(id, "first"));
        QSignalSpy sheetSpy(&p, &Project::exportSheetChanged);
        QSignalSpy presentingSpy(&p, &Project::isPresentingSheetChanged);
        // Sheets with equal ids count as the same sheet, so a different name alone sends nothing.
        p.setExportSheet(sheet(id, "other name, same id"));
        QCOMPARE(sheetSpy.count(), 0);
        p.setExportSheet(sheet(QUuid::createUuid(), "new"));
        QCOMPARE(sheetSpy.count(), 1);
        // One sheet replaced another, so a sheet is presented before and after and this property
        // keeps its value. It changes once the sheet is cleared with no other sheet open.
        QCOMPARE(presentingSpy.count(), 0);
        p.setExportSheet(std::nullopt);
        QCOMPARE(presentingSpy.count(), 1);
    }

    void isPresentingSheet_data() {
        QTest::addColumn<bool>("exportSheet");
        QTest::addColumn<bool>("retime");
        QTest::addColumn<bool>("crop");
        QTest::newRow("none") << false << false << false;
        QTest::newRow("export only") << true << false << false;
        QTest::newRow("retime only") << false << true << false;
        QTest::newRow("crop only") << false << false << true;
        QTest::newRow("all") << true << true << true;
    }
    void isPresentingSheet() {
        QFETCH(bool, exportSheet);
        QFETCH(bool, retime);
        QFETCH(bool, crop);
        Project p;
        QSignalSpy spy(&p, &Project::isPresentingSheetChanged);
        if (exportSheet)
            p.setExportSheet(sheet(QUuid::createUuid(), "x"));
        p.setShowRetimeSheet(retime);
        p.setShowCropSheet(crop);
        const bool expected = exportSheet || retime || crop;
        QCOMPARE(p.isPresentingSheet(), expected);
        // In the row named all, the first sheet turns the property true and the other two leave it
        // true, hence one signal and not three. In the row named none, the setters assign false
        // over false and send nothing.
        QCOMPARE(spy.count(), expected ? 1 : 0);
    }

    // The hook counts assignments and the signal counts changes: 0 over the initial 0 calls the
    // hook without a signal, and 0.2 then does both.
    void cropInsetCallsHookOnEveryAssignment() {
        Project p;
        HookCounter hook;
        hook.install(p);
        QSignalSpy spy(&p, &Project::cropInsetLeadingChanged);
        p.setCropInsetLeading(0);
        QCOMPARE(hook.calls, 1);
        QCOMPARE(spy.count(), 0);
        p.setCropInsetLeading(0.2);
        QCOMPARE(hook.calls, 2);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(p.compositionToken(), qint64(0)); // crop never rebuilds the composition
    }

    void cropInsetRefusesNonFinite_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }
    // A repeated finite value still calls the hook, but a non-finite one is dropped before that
    // point: the old 0.1 stays, with no signal and no hook call. All four insets are tried because
    // each has its own setter.
    void cropInsetRefusesNonFinite() {
        QFETCH(double, value);
        Project p;
        // Set before the hook is installed, so these assignments are not counted and the final
        // count can be compared with 0.
        p.setCropInsetTop(0.1);
        p.setCropInsetLeading(0.1);
        p.setCropInsetTrailing(0.1);
        p.setCropInsetBottom(0.1);
        HookCounter hook;
        hook.install(p);
        QSignalSpy spy(&p, &Project::cropInsetTopChanged);
        p.setCropInsetTop(value);
        p.setCropInsetLeading(value);
        p.setCropInsetTrailing(value);
        p.setCropInsetBottom(value);
        QCOMPARE(p.cropInsetTop(), 0.1);
        QCOMPARE(p.cropInsetLeading(), 0.1);
        QCOMPARE(p.cropInsetTrailing(), 0.1);
        QCOMPARE(p.cropInsetBottom(), 0.1);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(hook.calls, 0);
    }

    // Assigning the current mode calls the hook once and leaves the token alone. A real change
    // adds two calls, one for the assignment and one for the token increment, so the count goes
    // from 1 to 3.
    void smallClipModeRaisesTokenOnlyWhenChanged() {
        Project p;
        HookCounter hook;
        hook.install(p);
        QSignalSpy modeSpy(&p, &Project::smallClipModeChanged);
        QSignalSpy tokenSpy(&p, &Project::compositionTokenChanged);
        p.setSmallClipMode(SmallClipMode::proportional);
        QCOMPARE(hook.calls, 1);
        QCOMPARE(p.compositionToken(), qint64(0));
        QCOMPARE(modeSpy.count(), 0);
        p.setSmallClipMode(SmallClipMode::centerNative);
        QCOMPARE(hook.calls, 3);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(modeSpy.count(), 1);
        QCOMPARE(tokenSpy.count(), 1);
    }

    // Two increments in a row are not merged: each adds 1, sends its own signal and makes its own
    // hook call.
    void tokenIncrementsCallHookEachTime() {
        Project p;
        HookCounter hook;
        hook.install(p);
        QSignalSpy spy(&p, &Project::compositionTokenChanged);
        p.incrementCompositionToken();
        p.incrementCompositionToken();
        QCOMPARE(p.compositionToken(), qint64(2));
        QCOMPARE(hook.calls, 2);
        QCOMPARE(spy.count(), 2);
    }

    // Playhead, zoom, playback, sheet, clip selection and message are state that must not reach
    // the hook. Even recordSnapshot leaves it alone, since it records and does not edit.
    void plainStateNeverCallsHook() {
        Project p;
        // Added before the hook is installed, so that this setup cannot show up in the count.
        p.setClips({clip(0, 0, 4), clip(6, 0, 2)});
        HookCounter hook;
        hook.install(p);
        p.setPlayheadGlobal(2);
        p.setZoom(3, true);
        p.setZoomFactor(4);
        p.setIsPlaying(true);
        p.setShowCropSheet(true);
        p.setSelectedClipID(p.clips().at(0).id);
        p.toggleSelection(p.clips().at(1).id);
        p.cycleSelection(p.clips().at(0).id, false);
        p.setExportMessage("x");
        p.setTrimSnappedClipID(p.clips().at(0).id);
        p.recordSnapshot("Step");
        QCOMPARE(hook.calls, 0);
        // The clips span 0 to 4 and 6 to 8, which leaves one gap from 4 to 6. Selecting a gap is
        // the exception in this test: it does call the hook, once.
        p.selectGap(p.gaps(false).at(0));
        QCOMPARE(hook.calls, 1);
    }

    // The range is 0.25 to 12 with both bounds allowed. Infinities go to the bound on their own
    // side and NaN goes to 12, so none of them is stored as the zoom.
    void setZoomClamps_data() {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("stored");
        QTest::newRow("below") << 0.1 << 0.25;
        QTest::newRow("above") << 20.0 << 12.0;
        QTest::newRow("inside") << 3.0 << 3.0;
        QTest::newRow("bounds low") << 0.25 << 0.25;
        QTest::newRow("bounds high") << 12.0 << 12.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 12.0;
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << 12.0;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0.25;
        QTest::newRow("negative") << -2.0 << 0.25;
    }
    void setZoomClamps() {
        QFETCH(double, requested);
        QFETCH(double, stored);
        Project p;
        p.setZoom(requested, false);
        QCOMPARE(p.zoomFactor(), stored);
    }

    // zoomAnimated describes the latest zoom change and needs both the request and reduce motion
    // being off. The override fixes that second condition, so the result does not depend on the
    // settings of the machine.
    void setZoomAnimationFollowsReduceMotion() {
        setReduceMotionOverride(false);
        Project p;
        QSignalSpy spy(&p, &Project::zoomFactorChanged);
        p.setZoom(1.0, true);
        QCOMPARE(spy.count(), 0); // the current zoom notifies nobody
        p.setZoom(1.4, true);
        QVERIFY(p.zoomAnimated());
        p.setZoom(2.0, false);
        QVERIFY(!p.zoomAnimated());
        setReduceMotionOverride(true);
        p.setZoom(2.8, true);
        // Animation was requested, but the override wins. The zoom itself still changes, as the
        // next check shows.
        QVERIFY(!p.zoomAnimated());
        QCOMPARE(p.zoomFactor(), 2.8);
        // Removes the override so that later tests do not inherit it.
        setReduceMotionOverride(std::nullopt);
        // The three signals belong to 1.4, 2.0 and 2.8.
        QCOMPARE(spy.count(), 3);
    }

    // The project points to the tracker without owning it, so the test deletes the tracker itself.
    // The project's pointer then becomes null, and that loss sends the second signal. Setting null
    // afterwards changes nothing and stays silent.
    void systemUndoManagerIsWeak() {
        Project p;
        QSignalSpy spy(&p, &Project::systemUndoManagerChanged);
        auto* tracker = new FakeTracker;
        p.setSystemUndoManager(tracker);
        QCOMPARE(p.systemUndoManager(), tracker);
        p.setSystemUndoManager(tracker);
        QCOMPARE(spy.count(), 1);
        delete tracker;
        QVERIFY(!p.systemUndoManager());
        QCOMPARE(spy.count(), 2);
        p.setSystemUndoManager(nullptr);
        QCOMPARE(spy.count(), 2);
    }

    // Two lambdas cannot be compared, so there is no way to notice an equal hook and each
    // assignment counts as a change. The two here do the same nothing and still give two signals.
    void didChangeHookAssignmentAlwaysNotifies() {
        Project p;
        QSignalSpy spy(&p, &Project::didChangeHookChanged);
        p.setDidChange([] {});
        p.setDidChange([] {});
        QCOMPARE(spy.count(), 2);
        p.setDidChange({}); // an empty hook falls back to one that does nothing
        // Shows that the empty hook was replaced, as the call must return normally.
        p.didChange();
    }
};

// The state under test needs no window, so a main with a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestProjectState)
#include "tst_project_state.moc"
