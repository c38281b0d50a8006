#pragma once
// The root of every project window: the preview area above the footer card, the drop target
// for files, the export, crop and retime sheets bound to the project's flags, and, when first
// shown, the hand-over of the window's edit tracker and of media handed to the program.
// Everything here runs on the main thread.
#include <QList>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

namespace av {
class Player;
}

class DropOutline;
class ExportConfigSheet;
class EditTracker;
class FooterCard;
class PreviewArea;
class PreviewView;
class Project;
class ProjectSettingsSheet;
class RetimeSheet;
class SheetPresenter;
class StatusBar;
class Timeline;
class TransportBar;
class TitleStrip;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{640, 762};
    static constexpr QSize kDefaultSize{800, 882};

    // `tracker` is the window's edit tracker, handed to the project on first appearance.
    ContentView(Project& project, EditTracker* tracker, QWidget* parent = nullptr);
    ~ContentView() override;

    // Where media handed to the program wait for a window. Called each time the content is
    // shown; what it returns is imported with one import step. Unset: nothing is taken.
    void setPendingMediaSource(std::function<QList<QUrl>()> takePending);

    Project* project() const;
    PreviewArea* previewArea() const { return m_preview; }
    FooterCard* footerCard() const { return m_footer; }
    DropOutline* dropOutline() const { return m_outline; }
    StatusBar* statusBar() const { return m_status; }
    TransportBar* transportBar() const { return m_transport; }
    PreviewView* previewView() const { return m_previewView; }
    Timeline* timeline() const { return m_timeline; }
    // The player the preview handed out last (mirrored behind the footer card), or null.
    const std::shared_ptr<av::Player>& livePreviewPlayer() const { return m_livePlayer; }
    // The export sheet while it is shown.
    ExportConfigSheet* exportSheet() const;
    // The crop and retime sheets while they are shown (the project's flags say when).
    ProjectSettingsSheet* cropSheet() const;
    RetimeSheet* retimeSheet() const;
    // The band over the top edge with the document's title and path menu.
    TitleStrip* titleStrip() const { return m_titleStrip; }
    // The path menu's entries for a document file, and an entry's title.
    static QList<QUrl> ancestorURLs(const QUrl& url);
    static QString pathMenuDisplayName(const QUrl& url);
    bool isTargetedForDrop() const;

    // Imports the dropped file URLs in one step; folders and anything that is not a local
    // file are left out and logged. Always returns true: a drop is accepted whatever it holds.
    bool handleDrop(const QList<QUrl>& urls);

    // The preview's time callback: the playhead follows, never beyond the total duration.
    void applyPlayerTime(double seconds);

    // The transport readout's texts: "%02d:%05.2f" without an hours field, and the split into
    // dimmed leading zeros and the bright rest.
    static QString formatLCDTimecode(double seconds);
    static std::pair<QString, QString> lcdDimSplit(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void contentDidAppear();
    void publishFooterHeight(int height);
    // Hands the preview the project's current values.
    void updatePreview();
    void storePreviewPlayer(std::shared_ptr<av::Player> player);
    // Hands the crop overlay the project's insets and the largest video's aspect.
    void updateCropOverlay();
    // Presents, replaces or closes the export sheet as the project's export item says.
    void syncExportSheet();

    QPointer<Project> m_project;
    QPointer<EditTracker> m_tracker;
    PreviewArea* m_preview = nullptr;
    FooterCard* m_footer = nullptr;
    DropOutline* m_outline = nullptr;
    StatusBar* m_status = nullptr;
    TransportBar* m_transport = nullptr;
    PreviewView* m_previewView = nullptr;
    Timeline* m_timeline = nullptr;
    std::shared_ptr<av::Player> m_livePlayer;
    QMetaObject::Connection m_reflectionFeed;
    QPointer<ExportConfigSheet> m_exportSheet;
    SheetPresenter* m_cropPresenter = nullptr;
    SheetPresenter* m_retimePresenter = nullptr;
    TitleStrip* m_titleStrip = nullptr;
    std::function<QList<QUrl>()> m_takePending;
};
