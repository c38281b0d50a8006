// The crop sheet on its own, over a project with fake video clips: what typing, stepping, the
// lock and Reset store in the project, and what the fields and the footer then show.
#include "model/project.h"
#include "window/crop_inset_cross.h"
#include "window/crop_sheet.h"
#include "window/pixel_field.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using Edge = CropInsetCross::Edge;
// Registers the enum with Qt's metatype system, which the data columns and QFETCH use to store and
// fetch an Edge.
Q_DECLARE_METATYPE(CropInsetCross::Edge)

namespace {

// An untrimmed clip in which only the picture size varies. The sheet's numbers come from
// naturalSize, so the path need not lead to a real file.
Clip videoClip(QSizeF size) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/holiday.mov"));
    c.displayName = QStringLiteral("holiday.mov");
    c.hasVideo = true;
    c.naturalSize = size;
    c.frameRate = 30;
    c.fullDurationSeconds = 5;
    c.outSeconds = 5;
    return c;
}

// Holds a project and a shown sheet that edits it. The members are declared in this order so that
// the sheet is destroyed first, while the project and the counter it refers to still exist. The
// close callback captures this, so a Fixture must stay where it was built.
struct Fixture {
    Project project;
    int closes = 0;
    std::unique_ptr<ProjectSettingsSheet> sheet;
    explicit Fixture(std::optional<QSizeF> size) {
        // Without a size the project stays empty, which is the state the no-video test needs.
        if (size)
            project.setClips({videoClip(*size)});
        sheet = std::make_unique<ProjectSettingsSheet>(project, [this] { ++closes; });
        sheet->show();
        // Keyboard focus takes effect only in an active window, and the tests depend on focus
        // moving between fields to end an edit.
        sheet->activateWindow();
        (void)QTest::qWaitForWindowActive(sheet.get());
    }
    // Null while the project has no video, so field() and output() may be called only when there
    // is a clip.
    CropInsetCross* cross() const { return sheet->cross(); }
    BareIntField* field(Edge e) const { return cross()->field(e); }
    QString output() const { return cross()->outputSizeLabel()->text(); }
    // The raw fraction stored in the project, where cross()->pixels() gives whole pixels.
    // Comparing both catches an error in the conversion between them.
    double inset(Edge e) const {
        switch (e) {
        case Edge::top:
            return project.cropInsetTop();
        case Edge::leading:
            return project.cropInsetLeading();
        case Edge::trailing:
            return project.cropInsetTrailing();
        case Edge::bottom:
            return project.cropInsetBottom();
        }
        // Not reached for the four edges; it gives the function a value on every path.
        return 0;
    }
    // Replaces the field's text key by key and leaves the focus there, so the edit has not ended
    // when this returns. Tests that want the tidied text must move the focus themselves.
    void type(Edge e, const QString& text) {
        BareIntField* f = field(e);
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, text);
    }
};

// Its caps differ, 0.45 × 1080 = 486 and 0.45 × 1920 = 864, so a test can tell which of the two
// was applied.
const QSizeF kHD(1920, 1080);

} // namespace

// Each test builds its own Fixture, so no crop, lock or focus carries over. Input goes in through
// the widgets or straight into the project, and the result is read from the stored fractions, the
// pixel values, the field texts and the footer.
class TestCropSheet : public QObject {
    Q_OBJECT
private slots:
    void headerAndCaps_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<qint64>("verticalCap");
        QTest::addColumn<qint64>("horizontalCap");
        QTest::addColumn<QString>("output");
        QTest::newRow("1080p") << kHD << "Output frame: 1920 × 1080 px" << qint64(486)
                               << qint64(864) << "1920 × 1080 px";
        // Fractions of a pixel are dropped, not rounded: 1081.6 is shown as 1081, and the cap is
        // 486 although 0.45 × 1081.6 = 486.72.
        QTest::newRow("fractional") << QSizeF(1921, 1081.6) << "Output frame: 1921 × 1081 px"
                                    << qint64(486) << qint64(864) << "1921 × 1081 px";
        // Caps round down as well: 0.45 × 241 = 108.45 gives 108 and 0.45 × 321 = 144.45 gives
        // 144.
        QTest::newRow("odd") << QSizeF(321, 241) << "Output frame: 321 × 241 px" << qint64(108)
                             << qint64(144) << "321 × 241 px";
        // 0.45 × 2 = 0.9 rounds down to a cap of 0, so a frame this small cannot be cropped in the
        // sheet.
        QTest::newRow("tiny") << QSizeF(2, 2) << "Output frame: 2 × 2 px" << qint64(0) << qint64(0)
                              << "2 × 2 px";
    }
    void headerAndCaps() {
        QFETCH(QSizeF, size);
        QFETCH(QString, subtitle);
        QFETCH(qint64, verticalCap);
        QFETCH(qint64, horizontalCap);
        QFETCH(QString, output);
        Fixture f(size);
        QCOMPARE(f.sheet->objectName(), QStringLiteral("cropSheet"));
        QCOMPARE(f.sheet->findChildren<PixelInput*>(QStringLiteral("pixelInput")).size(), 4);
        QVERIFY(f.sheet->isModal() || f.sheet->windowModality() == Qt::WindowModal);
        QCOMPARE(f.sheet->subtitle()->text(), subtitle);
        QVERIFY(f.cross());
        QVERIFY(!f.sheet->noVideoNote()->isVisible());
        QCOMPARE(f.cross()->verticalCap(), verticalCap);
        QCOMPARE(f.cross()->horizontalCap(), horizontalCap);
        // The fields must carry the same limits as the cross: the height's cap for top, the
        // width's for leading.
        QCOMPARE(f.field(Edge::top)->cap(), verticalCap);
        QCOMPARE(f.field(Edge::leading)->cap(), horizontalCap);
        QCOMPARE(f.output(), output);
        QVERIFY(!f.cross()->resetButton()->isVisible());
        QVERIFY(!f.sheet->cropLocked());
        for (Edge e : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom})
            QCOMPARE(f.field(e)->text(), QStringLiteral("0"));
    }

    // What typing stores, what the field shows once editing ends and the footer's size.
    void typing_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("storedPx");
        // The text expected while the field still has the focus. It differs from the typed text
        // only where the number was out of range and had to be replaced.
        QTest::addColumn<QString>("whileTyping");
        QTest::addColumn<QString>("output");
        QTest::newRow("top within cap") << kHD << Edge::top << "100" << qint64(100) << "100"
                                        << "1920 × 980 px";
        QTest::newRow("top above cap") << kHD << Edge::top << "600" << qint64(486) << "486"
                                       << "1920 × 594 px";
        QTest::newRow("leading above cap") << kHD << Edge::leading << "900" << qint64(864) << "864"
                                           << "1056 × 1080 px";
        QTest::newRow("trailing") << kHD << Edge::trailing << "7" << qint64(7) << "7"
                                  << "1913 × 1080 px";
        QTest::newRow("bottom") << kHD << Edge::bottom << "99" << qint64(99) << "99"
                                << "1920 × 981 px";
        // Below the range the value becomes 0, and the field is rewritten at once, just as it is
        // above the cap.
        QTest::newRow("negative") << kHD << Edge::top << "-5" << qint64(0) << "0"
                                  << "1920 × 1080 px";
        // Text without a number counts as 0 but stays in the field until editing ends.
        QTest::newRow("junk") << kHD << Edge::top << "abc" << qint64(0) << "abc"
                              << "1920 × 1080 px";
        // The number is read from the start of the text and ends at the first character that is
        // not a digit, so "12px" stores 12.
        QTest::newRow("leading digits") << kHD << Edge::leading << "12px" << qint64(12) << "12px"
                                        << "1908 × 1080 px";
        QTest::newRow("spaces and sign") << kHD << Edge::bottom << " +40" << qint64(40) << " +40"
                                         << "1920 × 1040 px";
        QTest::newRow("huge") << kHD << Edge::top << "99999999999999999999999" << qint64(486)
                              << "486"
                              << "1920 × 594 px";
        // The inset is stored as 33/241 and has to read back as 33; a conversion that cut off a
        // tiny floating-point error would give 32.
        QTest::newRow("odd top") << QSizeF(321, 241) << Edge::top << "33" << qint64(33) << "33"
                                 << "321 × 208 px";
        QTest::newRow("odd leading above cap")
            << QSizeF(321, 241) << Edge::leading << "200" << qint64(144) << "144"
            << "177 × 241 px";
        // 1081.6 − 486 = 595.6, shown as 595.
        QTest::newRow("fractional height")
            << QSizeF(1921, 1081.6) << Edge::bottom << "486" << qint64(486) << "486"
            << "1921 × 595 px";
    }
    void typing() {
        QFETCH(QSizeF, size);
        QFETCH(Edge, edge);
        QFETCH(QString, typed);
        QFETCH(qint64, storedPx);
        QFETCH(QString, whileTyping);
        QFETCH(QString, output);
        Fixture f(size);
        f.type(edge, typed);
        QCOMPARE(f.field(edge)->text(), whileTyping);
        QCOMPARE(f.cross()->pixels(edge), storedPx);
        // Vertical edges are fractions of the height, the others of the width. The unrounded size
        // is the divisor, so 486 px of 1081.6 is stored as 486/1081.6, not 486/1081.
        const double dim =
            (edge == Edge::top || edge == Edge::bottom) ? size.height() : size.width();
        QCOMPARE(f.inset(edge), double(storedPx) / dim);
        QCOMPARE(f.output(), output);
        // Rows that end at 0 px, such as "abc" and "-5", must leave Reset hidden.
        QCOMPARE(f.cross()->resetButton()->isVisible(), storedPx > 0);
        // Only the typed edge moved.
        for (Edge other : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom})
            if (other != edge)
                QCOMPARE(f.inset(other), 0.0);
        // Once editing ends the field shows what is stored.
        f.field(Edge::trailing == edge ? Edge::top : Edge::trailing)->setFocus();
        // The focus has moved to another field, trailing unless that is the one under test. Losing
        // it turns "12px" into "12", " +40" into "40" and "abc" into "0".
        QCOMPARE(f.field(edge)->text(), QString::number(storedPx));
        QCOMPARE(f.closes, 0);
    }

    void pastedLines() {
        Fixture f(kHD);
        QGuiApplication::clipboard()->setText(QStringLiteral("250\n300\nabc"));
        BareIntField* top = f.field(Edge::top);
        top->setFocus();
        top->selectAll();
        // Goes through the real paste shortcut, so the field receives the whole clipboard text
        // with its line breaks in one edit.
        QTest::keyClick(top, Qt::Key_V, Qt::ControlModifier);
        // Reading stops at the first line break: the 300 is neither joined on nor used instead.
        QCOMPARE(f.cross()->pixels(Edge::top), qint64(250));
        f.field(Edge::bottom)->setFocus();
        QCOMPARE(top->text(), QStringLiteral("250"));
    }

    void arrows_data() {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<qint64>("result");
        QTest::newRow("up") << Edge::top << "0" << int(Qt::Key_Up) << false << qint64(1);
        QTest::newRow("down at 0") << Edge::top << "0" << int(Qt::Key_Down) << false << qint64(0);
        QTest::newRow("up at cap") << Edge::top << "486" << int(Qt::Key_Up) << false << qint64(486);
        // Shift makes the step 10, and 5 − 10 is held at 0.
        QTest::newRow("shift-down from 5")
            << Edge::bottom << "5" << int(Qt::Key_Down) << true << qint64(0);
        // 480 + 10 = 490 passes the vertical cap and stops at 486; the leading row below gets the
        // full 490, since its cap is 864.
        QTest::newRow("shift-up from 480")
            << Edge::top << "480" << int(Qt::Key_Up) << true << qint64(486);
        QTest::newRow("shift-up on a side")
            << Edge::leading << "480" << int(Qt::Key_Up) << true << qint64(490);
        QTest::newRow("down by one")
            << Edge::trailing << "20" << int(Qt::Key_Down) << false << qint64(19);
    }
    void arrows() {
        QFETCH(Edge, edge);
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(bool, shift);
        QFETCH(qint64, result);
        Fixture f(kHD);
        f.type(edge, start);
        QTest::keyClick(f.field(edge), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(f.cross()->pixels(edge), result);
        // A step rewrites the text immediately, with no need to leave the field.
        QCOMPARE(f.field(edge)->text(), QString::number(result));
    }

    void lockCopiesTop() {
        Fixture f(kHD);
        f.type(Edge::top, QStringLiteral("12"));
        f.type(Edge::leading, QStringLiteral("40"));
        // Top wins over the 40 already typed for leading: locking copies its pixel count, not its
        // fraction, to the other edges.
        QTest::mouseClick(f.cross()->lockButton(), Qt::LeftButton);
        QVERIFY(f.sheet->cropLocked());
        for (Edge e : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom}) {
            QCOMPARE(f.cross()->pixels(e), qint64(12));
            QCOMPARE(f.field(e)->text(), QStringLiteral("12"));
        }
        QCOMPARE(f.project.cropInsetTop(), 12.0 / 1080);
        // Equal pixels are different fractions on the two axes, 12/1080 above and 12/1920 here.
        QCOMPARE(f.project.cropInsetLeading(), 12.0 / 1920);
        // 1920 − 24 = 1896 and 1080 − 24 = 1056.
        QCOMPARE(f.output(), QStringLiteral("1896 × 1056 px"));

        // A locked edit sets every edge, but never beyond the smaller (vertical) cap, so the
        // picture cannot vanish.
        f.type(Edge::leading, QStringLiteral("700"));
        for (Edge e : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom}) {
            QCOMPARE(f.cross()->pixels(e), qint64(486));
            QCOMPARE(f.field(e)->text(), QStringLiteral("486"));
        }
        // 700 is within the leading cap of 864, but the smaller cap of 486 applies: 1920 − 972 =
        // 948 and 1080 − 972 = 108.
        QCOMPARE(f.output(), QStringLiteral("948 × 108 px"));
        // An arrow key in any locked field moves the edges together, here from 486 to 476.
        QTest::keyClick(f.field(Edge::trailing), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(f.cross()->pixels(Edge::top), qint64(476));
        QCOMPARE(f.cross()->pixels(Edge::leading), qint64(476));

        // Unlocking changes no inset; the edges are independent again.
        QTest::mouseClick(f.cross()->lockButton(), Qt::LeftButton);
        QVERIFY(!f.sheet->cropLocked());
        QCOMPARE(f.cross()->pixels(Edge::bottom), qint64(476));
        f.type(Edge::top, QStringLiteral("3"));
        QCOMPARE(f.cross()->pixels(Edge::top), qint64(3));
        // Bottom keeps its 476 while top drops to 3, which shows that the link is really gone.
        QCOMPARE(f.cross()->pixels(Edge::bottom), qint64(476));
    }

    void lockCopiesStoredTopWithinCaps() {
        // A damaged file's top inset beyond every cap: the lock still leaves a picture.
        Fixture f(kHD);
        f.project.setCropInsetTop(0.9);
        // Stored values are shown as they are, 0.9 × 1080 = 972, and are brought within the cap
        // only by an edit or the lock.
        QCOMPARE(f.field(Edge::top)->text(), QStringLiteral("972"));
        QCOMPARE(f.output(), QStringLiteral("1920 × 108 px"));
        QTest::mouseClick(f.cross()->lockButton(), Qt::LeftButton);
        for (Edge e : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom})
            QCOMPARE(f.cross()->pixels(e), qint64(486));
    }

    void lockAppearance() {
        Fixture f(kHD);
        CropLockButton* lock = f.cross()->lockButton();
        // Qt owns this interface, so it is not deleted here. The same pointer is asked again after
        // the click and must report the new state.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(lock);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Lock crop edges"));
        QCOMPARE(iface->text(QAccessible::Value),
                 QStringLiteral("Unlocked, each edge independent"));
        QCOMPARE(lock->toolTip(), QStringLiteral("Lock crop edges (uniform pixels on all sides)"));
        QVERIFY(iface->state().checkable);
        QVERIFY(!iface->state().checked);
        QTest::mouseClick(lock, Qt::LeftButton);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Locked, all edges uniform"));
        QCOMPARE(lock->toolTip(), QStringLiteral("Unlock crop edges (each can vary)"));
        QVERIFY(iface->state().checked);
        // The locked state is reported as selected in addition to checked.
        QVERIFY(iface->state().selected);
        // The edge fields are named for assistive technology by their help texts.
        QCOMPARE(
            QAccessible::queryAccessibleInterface(f.field(Edge::trailing))->text(QAccessible::Name),
            QStringLiteral("Trailing inset"));
        // The tooltip sits on the widget two levels above the text field.
        QCOMPARE(f.field(Edge::top)->parentWidget()->parentWidget()->toolTip(),
                 QStringLiteral("Top inset"));
    }

    void reset() {
        Fixture f(kHD);
        f.type(Edge::top, QStringLiteral("30"));
        f.type(Edge::trailing, QStringLiteral("40"));
        // The lock sets all edges to 30, replacing the 40, so Reset has four insets to clear.
        QTest::mouseClick(f.cross()->lockButton(), Qt::LeftButton);
        QVERIFY(f.cross()->resetButton()->isVisible());
        QTest::mouseClick(f.cross()->resetButton(), Qt::LeftButton);
        for (Edge e : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom}) {
            QCOMPARE(f.inset(e), 0.0);
            QCOMPARE(f.field(e)->text(), QStringLiteral("0"));
        }
        // Reset clears the insets but leaves the lock on.
        QVERIFY(f.sheet->cropLocked());
        QVERIFY(!f.cross()->resetButton()->isVisible());
        QCOMPARE(f.output(), QStringLiteral("1920 × 1080 px"));
    }

    void tinyInsetShowsNoReset() {
        Fixture f(kHD);
        // 0.0001 × 1080 = 0.108 px. The project counts that as a crop, but it reads as 0 px, and
        // the Reset button goes by whole pixels.
        f.project.setCropInsetTop(0.0001);
        QVERIFY(f.project.hasCrop());
        QCOMPARE(f.field(Edge::top)->text(), QStringLiteral("0"));
        QVERIFY(!f.cross()->resetButton()->isVisible());
    }

    // Insets from a hand-edited file: the fields show them, the footer never goes below 1 px.
    void storedBeyondCaps() {
        Fixture f(kHD);
        f.project.setCropInsetTop(0.9);
        f.project.setCropInsetBottom(0.9);
        f.project.setCropInsetLeading(1e300);
        f.project.setCropInsetTrailing(-0.1);
        QCOMPARE(f.field(Edge::top)->text(), QStringLiteral("972"));
        // 1e300 × 1920 cannot be held in a qint64, so it must be caught before the conversion,
        // which would be undefined behaviour in C++.
        QCOMPARE(f.field(Edge::leading)->text(), QStringLiteral("864")); // no 64-bit value: cap
        // −0.1 × 1920 = −192; a negative inset is shown, not hidden, and adds to the footer's
        // width.
        QCOMPARE(f.field(Edge::trailing)->text(), QStringLiteral("-192"));
        // Width 1920 − 864 + 192 = 1248. Height 1080 − 972 − 972 = −864, raised to 1.
        QCOMPARE(f.output(), QStringLiteral("1248 × 1 px"));
        // Typing into such a field clamps like any other edit.
        f.type(Edge::top, QStringLiteral("900"));
        QCOMPARE(f.cross()->pixels(Edge::top), qint64(486));
    }

    void noVideo() {
        Fixture f(std::nullopt);
        QCOMPARE(f.sheet->subtitle()->text(), QStringLiteral("No video in project"));
        // The fields are not merely hidden: there is no cross at all until a clip with video
        // arrives.
        QVERIFY(!f.sheet->cross());
        QVERIFY(f.sheet->noVideoNote()->isVisible());
        const QList<QLabel*> labels = f.sheet->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == QStringLiteral("Add a video clip to access crop settings.") &&
                   l->isVisible();
        }));
        // Video arriving while the sheet is open brings the fields.
        f.project.setClips({videoClip(kHD)});
        // Checked straight after setClips(), so the sheet has to build the cross within that call
        // and not on a later event.
        QVERIFY(f.sheet->cross());
        QCOMPARE(f.sheet->subtitle()->text(), QStringLiteral("Output frame: 1920 × 1080 px"));
        QTest::mouseClick(f.sheet->doneButton(), Qt::LeftButton);
        QCOMPARE(f.closes, 1);
    }

    void texts() {
        Fixture f(kHD);
        QStringList shown;
        for (QLabel* l : f.sheet->findChildren<QLabel*>())
            shown << l->text();
        for (const char* t : {"Crop", "Output:", "Crop applies only on export.",
                              "Pixels trimmed from each edge of the output frame. Lock to keep "
                              "all four edges equal."})
            QVERIFY2(shown.contains(QString::fromUtf8(t)), t);
        QCOMPARE(f.sheet->doneButton()->text(), QStringLiteral("Done"));
        // The default button takes Return, which is how pressing it in a field closes the sheet.
        QVERIFY(f.sheet->doneButton()->isDefault());
    }

    // Every way out calls the close action exactly once and edits made stay.
    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("done") << "done";
        QTest::newRow("return in a field") << "return";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window manager") << "close";
    }
    void closing() {
        QFETCH(QString, how);
        Fixture f(kHD);
        // The edit is still open when the sheet closes, so this also covers closing without
        // leaving the field first.
        f.type(Edge::bottom, QStringLiteral("12"));
        if (how == u"done")
            QTest::mouseClick(f.sheet->doneButton(), Qt::LeftButton);
        else if (how == u"return")
            QTest::keyClick(f.field(Edge::bottom), Qt::Key_Return);
        else if (how == u"escape")
            QTest::keyClick(f.field(Edge::bottom), Qt::Key_Escape);
        else
            f.sheet->close();
        // Exactly one: closing the window as a result of Done or Escape must not run the action a
        // second time.
        QCOMPARE(f.closes, 1);
        QVERIFY(!f.sheet->isVisible());
        // The sheet is only hidden, since the fixture owns it, so its cross can still be read.
        // Escape does not undo the 12 either, because edits go to the project as they are typed.
        QCOMPARE(f.cross()->pixels(Edge::bottom), qint64(12));
    }
};

QTEST_MAIN(TestCropSheet)
#include "tst_crop_sheet.moc"
