// The retime sheet on its own: the derived texts, the slider and the presets changing only the
// sheet's rate, the seed from the selection, Apply and every way of cancelling.
#include "model/project.h"
#include "window/retime_sheet.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

namespace {

// Builds a clip from the three values that matter to the sheet. The file is never created, and the
// full length of 100 seconds leaves room for the ranges used here. Odd input such as a rate of 0
// or an out point before the in point is passed on unchanged, since some rows test exactly that.
Clip clip(double in, double out, double rate) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
    c.displayName = QStringLiteral("a.mov");
    c.hasVideo = true;
    c.naturalSize = QSizeF(320, 240);
    c.fullDurationSeconds = 100;
    c.inSeconds = in;
    c.outSeconds = out;
    c.rateMultiplier = rate;
    return c;
}

// Members are destroyed in reverse order, so the sheet goes before the project it was built on.
// Keep the project declared above the sheet.
struct Fixture {
    Project project;
    int closes = 0;
    std::unique_ptr<RetimeSheet> sheet;
    // Lays the clips end to end and selects those flagged.
    Fixture(QList<Clip> clips, QList<bool> selected) {
        double start = 0;
        for (Clip& c : clips) {
            // Each clip starts where the one before it ends on the timeline, with its rate taken
            // into account: after clip(0, 10, 1) the next one starts at 10, and clip(2, 6, 2) then
            // adds just 2 seconds.
            c.startOnTimeline = start;
            start += Project::timelineLength(c);
        }
        project.setClips(clips);
        // Clears the selection first, because the loop below toggles: a clip that was already
        // selected would be switched off instead of on.
        project.setSelectedClipID(std::nullopt);
        // value() gives false past the end of the list, so a shorter or empty list of flags leaves
        // the remaining clips unselected.
        for (qsizetype i = 0; i < clips.size(); ++i)
            if (selected.value(i))
                project.toggleSelection(clips.at(i).id);
        // The callback captures this, so a Fixture must stay at its address while the sheet lives.
        // The sheet is made after the clips and the selection are in place.
        sheet = std::make_unique<RetimeSheet>(project, [this] { ++closes; });
    }
    // Separate from the constructor so that a test can look at the sheet before its first
    // appearance, which is when the rate is seeded. The tests that press keys rely on the window
    // being active; the result of the wait is dropped, so a platform that never activates it does
    // not fail here.
    void show() {
        sheet->show();
        sheet->activateWindow();
        (void)QTest::qWaitForWindowActive(sheet.get());
    }
};

} // namespace

class TestRetimeSheet : public QObject {
    Q_OBJECT
private slots:
    void rateLabel_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0 << "1×";
        // A rate that is next to a whole number loses its decimals: 2.004 is 0.004 away from 2 and
        // 0.995 is 0.005 away from 1. Other rates keep two decimals, even a trailing zero as in
        // 0.50.
        QTest::newRow("near two") << 2.004 << "2×";
        QTest::newRow("just below one") << 0.995 << "1×";
        QTest::newRow("half") << 0.5 << "0.50×";
        QTest::newRow("quarter past") << 1.25 << "1.25×";
        QTest::newRow("four") << 4.0 << "4×";
        QTest::newRow("quarter") << 0.25 << "0.25×";
    }
    void rateLabel() {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(RetimeSheet::rateLabel(rate), text);
    }

    void summary() {
        QCOMPARE(RetimeSheet::selectionSummary(0), QStringLiteral("0 clips selected"));
        QCOMPARE(RetimeSheet::selectionSummary(1), QStringLiteral("1 clip selected"));
        QCOMPARE(RetimeSheet::selectionSummary(3), QStringLiteral("3 clips selected"));
    }

    void lengthLine_data() {
        QTest::addColumn<QList<Clip>>("clips");
        QTest::addColumn<QList<bool>>("selected");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        // The first clip lasts 10 / 1 = 10 seconds and the second (6 - 2) / 2 = 2, hence 12.00 as
        // the current length. A new rate replaces the clips' own rates instead of multiplying
        // them: at 0.5 the result is 10 / 0.5 + 4 / 0.5 = 28.
        const QList<Clip> two{clip(0, 10, 1), clip(2, 6, 2)};
        QTest::newRow("half speed")
            << two << QList<bool>{true, true} << 0.5 << "Selection length: 12.00s → 28.00s";
        QTest::newRow("double speed")
            << two << QList<bool>{true, true} << 2.0 << "Selection length: 12.00s → 7.00s";
        QTest::newRow("only the first")
            << two << QList<bool>{true, false} << 4.0 << "Selection length: 10.00s → 2.50s";
        // The first clip counts 3 / 1 although its rate is 0, which avoids a division by zero. The
        // second would be -3 seconds long and adds 0 rather than shortening the total.
        QTest::newRow("rate 0 counts as 1, out before in as 0")
            << QList<Clip>{clip(0, 3, 0), clip(5, 2, 1)} << QList<bool>{true, true} << 1.0
            << "Selection length: 3.00s → 3.00s";
        QTest::newRow("nothing selected")
            << two << QList<bool>{} << 2.0 << "Selection length: 0.00s → 0.00s";
        // With the rate floored, 1 / 0.1 gives 10 seconds; dividing by 0.01 itself would give 100.
        QTest::newRow("tiny rate floored at 0.1") << QList<Clip>{clip(0, 1, 1)} << QList<bool>{true}
                                                  << 0.01 << "Selection length: 1.00s → 10.00s";
    }
    void lengthLine() {
        QFETCH(QList<Clip>, clips);
        QFETCH(QList<bool>, selected);
        QFETCH(double, rate);
        QFETCH(QString, text);
        Fixture f(clips, selected);
        f.show();
        // Has to come after show(), because the first appearance seeds the rate from the selection
        // and would overwrite a value set earlier.
        f.sheet->setRate(rate);
        QCOMPARE(f.sheet->lengthLine()->text(), text);
    }

    void seed_data() {
        QTest::addColumn<QList<Clip>>("clips");
        QTest::addColumn<QList<bool>>("selected");
        QTest::addColumn<double>("seeded");
        QTest::addColumn<QString>("label");
        // The rates differ by 0.00005, which counts as agreement, and the first clip's 1.5 is
        // taken. In the next row they are 0.1 apart, so the sheet falls back to 1.
        QTest::newRow("within 0.0001") << QList<Clip>{clip(0, 4, 1.5), clip(0, 4, 1.50005)}
                                       << QList<bool>{true, true} << 1.5 << "1.50×";
        QTest::newRow("disagree") << QList<Clip>{clip(0, 4, 1.5), clip(0, 4, 1.6)}
                                  << QList<bool>{true, true} << 1.0 << "1×";
        QTest::newRow("nothing selected")
            << QList<Clip>{clip(0, 4, 2)} << QList<bool>{} << 1.0 << "1×";
        // The sheet keeps a rate of 8 and shows it in the text, while the slider stops at its
        // upper end of 4. Opening the sheet on such a clip must not lower its rate.
        QTest::newRow("beyond the slider")
            << QList<Clip>{clip(0, 8, 8)} << QList<bool>{true} << 8.0 << "8×";
    }
    void seed() {
        QFETCH(QList<Clip>, clips);
        QFETCH(QList<bool>, selected);
        QFETCH(double, seeded);
        QFETCH(QString, label);
        Fixture f(clips, selected);
        // The constructor leaves the rate at 1 whatever is selected. Seeding belongs to the first
        // show, which didInit() reports.
        QCOMPARE(f.sheet->rate(), 1.0);
        QVERIFY(!f.sheet->didInit());
        f.show();
        QVERIFY(f.sheet->didInit());
        QCOMPARE(f.sheet->rate(), seeded);
        QCOMPARE(f.sheet->rateText()->text(), label);
        // The knob shows the rate clamped into its range and writes nothing back.
        QCOMPARE(f.sheet->slider()->doubleValue(), std::clamp(seeded, 0.25, 4.0));
        // A second appearance seeds nothing.
        f.sheet->setRate(0.5);
        f.sheet->hide();
        f.sheet->show();
        // No row seeds 0.5, so finding it here proves that the second show left the user's rate
        // alone.
        QCOMPARE(f.sheet->rate(), 0.5);
    }

    void sliderAndPresets() {
        Fixture f({clip(0, 10, 1), clip(2, 6, 2)}, {true, true});
        f.show();
        EdgeSlider* slider = f.sheet->slider();
        // The slider takes the width that the small preset buttons leave.
        int presetsWidth = 0;
        for (int i = 0; i < 3; ++i)
            presetsWidth += f.sheet->presetButton(i)->width();
        QVERIFY2(slider->width() > presetsWidth, qPrintable(QStringLiteral("%1 vs %2")
                                                                .arg(slider->width())
                                                                .arg(presetsWidth)));
        QCOMPARE(slider->doubleValue(), 1.0);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(f.sheet->rate(), 4.0);
        QCOMPARE(f.sheet->rateText()->text(), QStringLiteral("4×"));
        // 10 / 4 + 4 / 4 = 3.5 at the upper end of the slider. At the lower end, 10 / 0.25 + 4 /
        // 0.25 = 56.
        QCOMPARE(f.sheet->lengthLine()->text(), QStringLiteral("Selection length: 12.00s → 3.50s"));
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(f.sheet->rate(), 0.25);
        QCOMPARE(f.sheet->rateText()->text(), QStringLiteral("0.25×"));
        QCOMPARE(f.sheet->lengthLine()->text(),
                 QStringLiteral("Selection length: 12.00s → 56.00s"));
        // Dragging the knob updates the label continuously.
        QStringList seen;
        connect(slider, &QSlider::valueChanged, this, [&] { seen << f.sheet->rateText()->text(); });
        // The option is filled by hand because QSlider's own initStyleOption() is protected. The
        // style needs it to tell where the handle is, and the press must land on the handle: a
        // press on the groove may page or jump instead of starting a drag.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = option.sliderValue = slider->value();
        const QPoint handle =
            slider->style()
                ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
                .center();
        const int y = handle.y();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
        // Moves across in fifths of the width: for a slider 200 wide, x is 10, 50, 90, 130 and
        // 170. Several moves are needed so that the label can be seen changing before the button
        // is released.
        for (int x = 10; x < slider->width(); x += slider->width() / 5)
            QTest::mouseMove(slider, QPoint(x, y));
        // Releasing in the middle leaves the rate strictly between the two ends, which tells a
        // drag from a jump to either limit.
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, y));
        QVERIFY2(seen.size() >= 3, qPrintable(seen.join(u' ')));
        QVERIFY(f.sheet->rate() > 0.25 && f.sheet->rate() < 4.0);

        // The buttons are clicked in the order 0, 2, 1. The last row gives 10 + 4 = 14 seconds and
        // not the original 12, because normal speed also replaces the second clip's own rate of 2.
        const struct {
            int index;
            const char* label;
            const char* name;
            double rate;
            const char* line;
        } presets[] = {{0, "0.5×", "Half speed", 0.5, "Selection length: 12.00s → 28.00s"},
                       {2, "2×", "Double speed", 2.0, "Selection length: 12.00s → 7.00s"},
                       {1, "1×", "Normal speed", 1.0, "Selection length: 12.00s → 14.00s"}};
        for (const auto& p : presets) {
            QPushButton* b = f.sheet->presetButton(p.index);
            QCOMPARE(b->text(), QString::fromUtf8(p.label));
            // The accessible name is spelled out in words, as a screen reader would make little of
            // the sign on the button.
            QCOMPARE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name),
                     QString::fromUtf8(p.name));
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(f.sheet->rate(), p.rate);
            QCOMPARE(slider->doubleValue(), p.rate);
            QCOMPARE(f.sheet->lengthLine()->text(), QString::fromUtf8(p.line));
        }
        // None of this touched the project.
        QVERIFY(!f.project.canUndo());
        QCOMPARE(f.project.clips().at(0).rateMultiplier, 1.0);
    }

    void smallProgrammaticChangeLeavesKnob() {
        Fixture f({clip(0, 4, 1)}, {true});
        f.show();
        EdgeSlider* slider = f.sheet->slider();
        const int before = slider->value();
        f.sheet->setRate(1.00005);
        QCOMPARE(slider->value(), before);
        QCOMPARE(f.sheet->rate(), 1.00005); // and the slider wrote nothing back
        f.sheet->setRate(1.2345);
        // The knob can show just 1.23, while the sheet keeps 1.2345. Had the slider written its
        // position back, the rate would have been rounded too.
        QCOMPARE(slider->doubleValue(), 1.23);
        QCOMPARE(f.sheet->rate(), 1.2345);
    }

    void apply_data() {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("button") << false;
        QTest::newRow("return") << true;
    }
    void apply() {
        QFETCH(bool, byReturn);
        Fixture f({clip(0, 10, 1), clip(2, 6, 2), clip(0, 4, 1)}, {true, true, false});
        f.show();
        QCOMPARE(f.sheet->summaryLabel()->text(), QStringLiteral("2 clips selected"));
        QTest::mouseClick(f.sheet->presetButton(2), Qt::LeftButton);
        // Return goes to the slider and not to the button, so this row also checks that the key
        // reaches Apply from another control of the sheet.
        if (byReturn)
            QTest::keyClick(f.sheet->slider(), Qt::Key_Return);
        else
            QTest::mouseClick(f.sheet->applyButton(), Qt::LeftButton);
        QCOMPARE(f.closes, 1);
        // The third clip is not selected and keeps its rate, although the sheet holds 2.0 for the
        // others.
        QCOMPARE(f.project.clips().at(0).rateMultiplier, 2.0);
        QCOMPARE(f.project.clips().at(1).rateMultiplier, 2.0);
        QCOMPARE(f.project.clips().at(2).rateMultiplier, 1.0);
        QCOMPARE(f.project.undoActionName().value_or(QString()), QStringLiteral("Retime Clips"));
    }

    void applyWithoutSelection() {
        Fixture f({clip(0, 4, 1)}, {});
        f.show();
        QCOMPARE(f.sheet->summaryLabel()->text(), QStringLiteral("0 clips selected"));
        QTest::mouseClick(f.sheet->applyButton(), Qt::LeftButton);
        // With nothing selected, Apply still closes the sheet, but it leaves no undo step behind.
        QCOMPARE(f.closes, 1);
        QVERIFY(!f.project.canUndo());
    }

    // Cancel, Escape and the window manager close without touching the project.
    void cancelChangesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window manager") << "close";
    }
    void cancelChangesNothing() {
        QFETCH(QString, how);
        Fixture f({clip(0, 10, 1.5)}, {true});
        f.show();
        const qint64 token = f.project.compositionToken();
        const QList<Clip> before = f.project.clips();
        // Gives the sheet a rate of 2.0 that differs from the clip's 1.5, so that there is
        // something to discard. Without this click, a cancel that wrongly applied the rate would
        // go unseen.
        QTest::mouseClick(f.sheet->presetButton(2), Qt::LeftButton);
        if (how == u"cancel")
            QTest::mouseClick(f.sheet->cancelButton(), Qt::LeftButton);
        else if (how == u"escape")
            QTest::keyClick(f.sheet->slider(), Qt::Key_Escape);
        else
            f.sheet->close();
        // Whichever way the sheet is closed, the callback runs exactly once, even where closing
        // passes through more than one handler.
        QCOMPARE(f.closes, 1);
        QVERIFY(!f.sheet->isVisible());
        QCOMPARE(f.project.clips().at(0).rateMultiplier, 1.5);
        QCOMPARE(f.project.compositionToken(), token);
        QVERIFY(!f.project.canUndo());
        QCOMPARE(f.project.clips().size(), before.size());
    }

    void followsSelection() {
        Fixture f({clip(0, 10, 1), clip(0, 4, 1)}, {true});
        f.show();
        QCOMPARE(f.sheet->summaryLabel()->text(), QStringLiteral("1 clip selected"));
        // The selection changes while the sheet is open, and its texts follow at once without
        // another show. Both clips run at rate 1, so the length is 10 + 4 = 14 before and after.
        f.project.toggleSelection(f.project.clips().at(1).id);
        QCOMPARE(f.sheet->summaryLabel()->text(), QStringLiteral("2 clips selected"));
        QCOMPARE(f.sheet->lengthLine()->text(),
                 QStringLiteral("Selection length: 14.00s → 14.00s"));
        QCOMPARE(f.sheet->objectName(), QStringLiteral("retimeSheet"));
        QVERIFY(f.sheet->findChild<EdgeSlider*>(QStringLiteral("edgeSlider")));
    }
};

QTEST_MAIN(TestRetimeSheet)
#include "tst_retime_sheet.moc"
