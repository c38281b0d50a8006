// Qt's own file dialogs as the program opens them: large enough for their columns, and the
// import panel named after its command.
#include "model/panels.h"
#include "model/project.h"
#include "window/qt_panels.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

// Opens the program's import, save and other open panels and checks what each would show. A hook
// installed through QtPanels receives each dialog, notes its title, and for the column checks also
// its size and the first cut-off cell, then rejects it so the panel call can return. The hooks
// write into locals of the running test, so a hook is set before its panel opens and cleared once
// the panel has returned. The panels object and the folder of sample files are shared by the
// tests.
struct Seen {
    QString title;
    QSize size;
    QString truncated; // "column: text" of the first cell that does not fit
    bool ran = false;
};

// Lists `folder` in the dialog, waits for the listing, then notes what the user would see.
void inspect(QFileDialog* dialog, const QString& folder, Seen& seen) {
    seen.ran = true;
    seen.title = dialog->windowTitle();
    // Read before the view mode and folder change, so this is the size the panel was opened with.
    seen.size = dialog->size();
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setDirectory(folder);
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!tree || !model) {
        // Any text here fails the test later and serves as its message, so setup failures are
        // reported the same way as a cell that does not fit.
        seen.truncated = QStringLiteral("no detail view");
        dialog->reject();
        return;
    }
    const QModelIndex root = model->index(folder);
    // QFileSystemModel fills in a folder asynchronously. Without the wait the row loop could meet
    // no rows and leave `truncated` empty, which counts as a pass.
    if (!QTest::qWaitFor([&] { return model->rowCount(root) > 0; }, 10000)) {
        seen.truncated = QStringLiteral("folder not listed");
        dialog->reject();
        return;
    }
    const QFontMetrics fm(tree->font());
    for (int row = 0; row < model->rowCount(root) && seen.truncated.isEmpty(); ++row) {
        // Column 0, the file name, is left out, so a long name cannot fail the check.
        for (int column = 1; column < 4; ++column) {
            const QString text = model->index(row, column, root).data().toString();
            // The 8 pixels allow for cell padding: a text 70 wide needs a section of at least 78.
            if (fm.horizontalAdvance(text) + 8 > tree->header()->sectionSize(column)) {
                seen.truncated = QStringLiteral("%1: %2").arg(column).arg(text);
                break;
            }
        }
    }
    dialog->reject();
}

} // namespace

class TestFilePanels : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QtPanels m_panels;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A size with a fraction, a type with a long name and a date: the columns' texts.
        QFile file(m_dir.filePath(QStringLiteral("holiday.mp4")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 160215 / 1024 is about 156.46, which gives the size column its decimals.
        QVERIFY(file.write(QByteArray(160215, 'x')) == 160215);
        file.close();
        QFile wav(m_dir.filePath(QStringLiteral("voice over.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        QVERIFY(wav.write(QByteArray(1536000, 'x')) == 1536000);
        wav.close();
        Panels::setCurrent(&m_panels);
    }
    void cleanupTestCase() {
        // Cleared while m_panels still exists, since it is destroyed with the test object.
        Panels::setCurrent(nullptr);
        QtPanels::setDialogHook({});
    }

    void panelsShowTheirColumns_data() {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("title");
        QTest::newRow("import") << "import"
                                << "Import Media";
        // A null title, unlike an empty one, makes the test skip the title comparison.
        QTest::newRow("save") << "save" << QString();
    }
    void panelsShowTheirColumns() {
        QFETCH(QString, panel);
        QFETCH(QString, title);
        Seen seen;
        const QString folder = m_dir.path();
        QtPanels::setDialogHook([&](QDialog* d) {
            if (auto* fd = qobject_cast<QFileDialog*>(d))
                inspect(fd, folder, seen);
            else
                d->reject();
        });
        Project project;
        if (panel == u"import") {
            project.openPanelImport();
        } else {
            SavePanelRequest request;
            request.mimeTypes = {QStringLiteral("video/mp4")};
            request.suggestedName = QStringLiteral("holiday - quenned.mp4");
            // The hook rejects the dialog, so the panel must report no chosen file.
            QVERIFY(!m_panels.runSavePanel(request).has_value());
        }
        QtPanels::setDialogHook({});
        QVERIFY(seen.ran);
        if (!title.isNull())
            QCOMPARE(seen.title, title);
        const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
        // On an available area of 800 x 500 the minimum is 720 x 450; on 1920 x 1080 it is 880 x
        // 540.
        QVERIFY2(
            seen.size.width() >= std::min(880, screen.width() * 9 / 10) &&
                seen.size.height() >= std::min(540, screen.height() * 9 / 10),
            qPrintable(QStringLiteral("%1 x %2").arg(seen.size.width()).arg(seen.size.height())));
        QVERIFY2(seen.truncated.isEmpty(), qPrintable(seen.truncated));
    }

    // The other open panels keep their own titles.
    void otherOpenPanelsKeepTheirTitles() {
        QString seenTitle;
        QtPanels::setDialogHook([&](QDialog* d) {
            seenTitle = d->windowTitle();
            d->reject();
        });
        OpenPanelRequest relink;
        relink.title = QStringLiteral("Locate Media for \"a.mp4\"");
        relink.mimeTypes = {QStringLiteral("video/*")};
        m_panels.runOpenPanel(relink);
        QCOMPARE(seenTitle, relink.title);
        OpenPanelRequest open;
        open.mimeTypes = {QStringLiteral("application/x-quenlark-project"),
                          QStringLiteral("video/*")};
        open.allowsMultipleSelection = true;
        m_panels.runOpenPanel(open);
        QVERIFY(seenTitle != u"Import Media");
        QtPanels::setDialogHook({});
    }
};

QTEST_MAIN(TestFilePanels)
#include "tst_file_panels.moc"
