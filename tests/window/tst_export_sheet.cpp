// The export sheet on its own: formats offered, the name field, Save and Cancel; and opened
// from a window with the keyboard only.
#include "model/project.h"
#include "model/quen_document.h"
#include "support/fixtures.h"
#include "support/scripted_panels.h"
#include "window/content_view.h"
#include "window/export_config_sheet.h"
#include "window/project_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The first format becomes the preselected one, so the list must not be empty: constFirst() needs
// an element. The defaults serve the tests that do not care about the name or the status line.
ExportSheetState state(QList<ExportFormat> formats, QString name = QStringLiteral("clip - quenned"),
                       QString status = QStringLiteral("1 clip · 1:05 · Lossless ✓")) {
    ExportSheetState s;
    s.id = QUuid::createUuid();
    s.suggestedFilename = std::move(name);
    s.statusLine = std::move(status);
    s.availableFormats = formats;
    s.initialFormat = formats.constFirst();
    return s;
}

// Stands in for the owner of the sheet and notes how it was closed. The callbacks hold this
// object's address, so it must stay in place and outlive the sheet; the tests declare it first,
// which makes it the last to be destroyed.
struct Recorder {
    int cancels = 0;
    QList<ExportSheetResult> results;
    // Uses show() and not exec(), so the test goes on while the sheet is open. The caller owns the
    // sheet and nothing in the callbacks deletes it, so it can still be examined after it has
    // closed.
    std::unique_ptr<ExportConfigSheet> open(const ExportSheetState& s) {
        auto sheet = std::make_unique<ExportConfigSheet>(
            s, [this] { ++cancels; }, [this](const ExportSheetResult& r) { results << r; });
        sheet->show();
        return sheet;
    }
};

// The picker's labels in the order shown, so one comparison covers their number, text and order.
QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

// Most tests open a bare sheet through Recorder with a made-up state, act on it, and check the
// counts and results that its callbacks left. One goes through a real window, to cover the focus
// and the handover of the name to the save panel.
class TestExportSheet : public QObject {
    Q_OBJECT
private slots:
    // The name field has the focus with all of its text selected, so typing replaces the
    // suggestion as in any save dialog.
    void nameFieldHasFocusWithTextSelected() {
        Recorder r;
        auto sheet = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        // A widget gets the keyboard focus only in the active window, so the sheet is activated
        // and waited for before the focus is checked.
        QApplication::setActiveWindow(sheet.get());
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_COMPARE(QApplication::focusWidget(), sheet->filenameField());
        QCOMPARE(sheet->filenameField()->selectedText(), QStringLiteral("clip - quenned"));
        // The keys go to whichever widget has the focus, as a user's would, and not to the field
        // by name; typing also relies on the selection to replace the suggestion.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("trip"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(r.results.size(), 1);
        QCOMPARE(r.results.first().filename, QStringLiteral("trip"));
    }

    // The whole road by keyboard: Ctrl+E, type a name, Return; the save panel proposes the
    // typed name.
    void typedNameReachesTheSavePanel() {
        QTemporaryDir dir;
        const QString movie =
            fixtures::makeVideo(dir, QStringLiteral("first.mp4"), 1.0, 160, 120, 30, 15, false);
        QVERIFY(!movie.isEmpty());
        ScriptedPanels panels;
        // The test ends at the proposed name, so the panel is cancelled and nothing is exported.
        panels.cancelSave = true;
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.contentView()->handleDrop({QUrl::fromLocalFile(movie)});
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 1, 20000);
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(window.contentView()->exportSheet() &&
                    window.contentView()->exportSheet()->isVisible());
        ExportConfigSheet* sheet = window.contentView()->exportSheet();
        // The sheet is a window of its own and needs activating after the main window. The wait
        // then accepts a focus on any widget inside it; the typed name shows whether it was the
        // right one.
        QApplication::setActiveWindow(sheet);
        QTRY_VERIFY(QApplication::focusWidget() &&
                    sheet->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("holiday"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(window.contentView()->exportSheet() == nullptr);
        // The sheet gives the bare name; the extension comes from the format, MP4 being the one
        // preselected for a clip with video.
        QCOMPARE(panels.proposedNames, QStringList{QStringLiteral("holiday.mp4")});
    }

    void formatsOffered_data() {
        QTest::addColumn<QList<ExportFormat>>("formats");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("video") << QList<ExportFormat>{ExportFormat::mp4, ExportFormat::mov}
                               << QStringList{"MP4", "MOV"};
        QTest::newRow("audio only") << QList<ExportFormat>{ExportFormat::m4a, ExportFormat::wav}
                                    << QStringList{"M4A (AAC)", "WAV"};
    }
    void formatsOffered() {
        QFETCH(QList<ExportFormat>, formats);
        QFETCH(QStringList, labels);
        Recorder r;
        auto sheet = r.open(state(formats));
        QCOMPARE(items(sheet->formatPicker()), labels);
        QCOMPARE(sheet->formatPicker()->currentText(), labels.first());
        // Formats are compared by their text, which a failed comparison can print.
        QCOMPARE(toString(sheet->format()), toString(formats.first()));
        // The second choice is what comes back when picked.
        sheet->formatPicker()->setCurrentIndex(1);
        // The preselected format is the first one, so a result with the second proves that the
        // picker's choice is read when saving.
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QCOMPARE(r.results.size(), 1);
        QCOMPARE(toString(r.results.first().format), toString(formats.at(1)));
    }

    void nameTrimmed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces around") << "  holiday  "
                                       << "holiday";
        QTest::newRow("newlines and tabs") << "\n\tholiday cut\n"
                                           << "holiday cut";
        QTest::newRow("inner spaces kept") << "a  b"
                                           << "a  b";
        // An em space in front and a no-break space behind: neither is ASCII, but Qt counts both
        // as spaces when trimming.
        QTest::newRow("unicode space") << QString::fromUtf8("\u2003name\u00a0") << "name";
    }
    void nameTrimmed() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Recorder r;
        auto sheet = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        sheet->filenameField()->setText(typed);
        // Spaces around a name do not make it blank, so saving stays possible.
        QVERIFY(sheet->saveButton()->isEnabled());
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QCOMPARE(r.results.size(), 1);
        QCOMPARE(r.results.first().filename, expected);
        QCOMPARE(r.cancels, 0);
    }

    // A blank name cannot be confirmed by the button, by Return in the field or in the sheet.
    void blankNameRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("newline") << "\n";
    }
    void blankNameRefused() {
        QFETCH(QString, text);
        Recorder r;
        auto sheet = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        sheet->filenameField()->setText(text);
        // The button follows the text as it is after trimming, so a name of three spaces disables
        // it just as an empty one does.
        QVERIFY(!sheet->saveButton()->isEnabled());
        QVERIFY(!sheet->canExport());
        // The disabled button does not stop the Return key by itself, so both key routes are tried
        // as well as the click.
        QTest::keyClick(sheet->filenameField(), Qt::Key_Return);
        QTest::keyClick(sheet.get(), Qt::Key_Return);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(r.results.isEmpty());
        // A refused confirmation leaves the sheet open for the name to be corrected.
        QVERIFY(sheet->isVisible());
        // One visible character is enough.
        sheet->filenameField()->setFocus();
        QTest::keyClicks(sheet->filenameField(), QStringLiteral("x"));
        QVERIFY(sheet->saveButton()->isEnabled());
    }

    // Return reaches both the field and the default button; only one export starts.
    void returnConfirmsOnce() {
        Recorder r;
        auto sheet = r.open(state({ExportFormat::m4a, ExportFormat::wav}, QStringLiteral("song")));
        sheet->filenameField()->setFocus();
        // The first Return confirms. Recorder keeps the sheet alive afterwards, so the second
        // Return and the click do reach it and must be ignored.
        QTest::keyClick(sheet->filenameField(), Qt::Key_Return);
        QTest::keyClick(sheet->filenameField(), Qt::Key_Return);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QCOMPARE(r.results.size(), 1);
        QCOMPARE(r.results.first().filename, QStringLiteral("song"));
        QCOMPARE(toString(r.results.first().format), QStringLiteral("m4a"));
        // Closing it afterwards is not a cancel.
        sheet->reject();
        QCOMPARE(r.cancels, 0);
    }

    void escapeCancels() {
        Recorder r;
        auto sheet = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        sheet->filenameField()->setText(QStringLiteral("edited"));
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        QCOMPARE(r.cancels, 1);
        QVERIFY(r.results.isEmpty());
        QVERIFY(!sheet->isVisible());
        // A new opening starts from its own state, not from the last edit.
        auto again = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        QCOMPARE(again->filenameField()->text(), QStringLiteral("clip - quenned"));
    }

    void cancelButton() {
        Recorder r;
        auto sheet = r.open(state({ExportFormat::mp4, ExportFormat::mov}));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QCOMPARE(r.cancels, 1);
        QVERIFY(r.results.isEmpty());
    }

    void outputLineVerbatim() {
        Recorder r;
        // A percent sign, an hour in the duration and brackets: the sheet has to show the line as
        // given, without formatting it again.
        const QString line = QStringLiteral("2 clips · 1:00:05 · Re-encode (50% differ)");
        auto sheet =
            r.open(state({ExportFormat::mp4, ExportFormat::mov}, QStringLiteral("x"), line));
        QCOMPARE(sheet->outputLine()->text(), line);
        // By default a QLabel guesses whether its text is rich text; plain text rules out that the
        // line is read as markup.
        QCOMPARE(sheet->outputLine()->textFormat(), Qt::PlainText);
    }

    void rawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("known");
        QTest::newRow("mov") << "mov" << true;
        // The match is case-sensitive: the raw value is “mov”, while “MOV” is only the label in
        // the picker.
        QTest::newRow("MOV") << "MOV" << false;
        QTest::newRow("mp3") << "mp3" << false;
    }
    void rawValues() {
        QFETCH(QString, raw);
        QFETCH(bool, known);
        const auto f = exportFormatFromString(raw);
        QCOMPARE(f.has_value(), known);
        // An unknown text gives an empty optional, which must not be dereferenced. A known one
        // must turn back into the same text.
        if (known)
            QCOMPARE(toString(*f), raw);
    }
};

QTEST_MAIN(TestExportSheet)
#include "tst_export_sheet.moc"
