/*
 * Builds the content of a project window and keeps it in step with the project. The constructor
 * wires everything: project signals re-run update functions that read the current state afresh,
 * while player callbacks, buttons and dropped files write back through the project's own methods.
 * The live player travels from the preview view through storePreviewPlayer to the footer card,
 * which mirrors its frames. Sheets follow project state: closing one changes a flag or the export
 * item, and the signal of that change brings the dialog into line. Stored callbacks hold QPointer
 * guards, because the project or this widget may be gone when they run.
 */
#include "window/content_view.h"

#include "av/player.h"
#include "model/edit_tracker.h"
#include "model/project.h"
#include "timeline/timeline.h"
#include "timeline/lcd_timecode.h"
#include "window/audio_preview_overlay.h"
#include "window/crop_overlay.h"
#include "window/crop_sheet.h"
#include "window/drop_outline.h"
#include "window/empty_state_view.h"
#include "window/export_config_sheet.h"
#include "window/footer_card.h"
#include "window/preview_area.h"
#include "window/preview_view.h"
#include "window/retime_sheet.h"
#include "window/sheet_presenter.h"
#include "window/status_bar.h"
#include "window/transport_bar.h"
#include "window/title_strip.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

namespace {

// Undo, Redo, Cut, Copy and Paste stay live while a sheet is up: the sheet lends the window's
// own items (one owner per key still). A text field in the sheet takes these keys first for
// its own text.
template <typename Sheet>
Sheet* withEditKeys(QWidget* window, Sheet* sheet) {
    // A name that is not found among the window's direct children is skipped. QWidget::addAction
    // takes no ownership, so the menu items survive the deletion of the sheet.
    for (const char* name :
         {"undoCommand", "redoCommand", "cutCommand", "copyCommand", "pasteCommand"})
        if (QAction* a = window->findChild<QAction*>(QString::fromLatin1(name),
                                                     Qt::FindDirectChildrenOnly))
            sheet->addAction(a);
    return sheet;
}

// The presenter of a sheet shown while the project's flag is set; the sheet's close action
// clears the flag. The sheet's parent is the owner's window at the time it opens.
template <typename Sheet>
SheetPresenter* flagSheetPresenter(QPointer<Project> guard, bool (Project::*flag)() const,
                                   void (Project::*setFlag)(bool), QWidget* owner) {
    // The presenter gets two closures, one that says whether the sheet should be up and one that
    // builds it. The guard is tested first, so the member pointer is never applied to a null
    // project.
    return new SheetPresenter([guard, flag] { return guard && (guard.data()->*flag)(); },
                              [guard, setFlag, owner]() -> QDialog* {
                                  if (!guard)
                                      return nullptr;
                                  return withEditKeys(owner->window(), new Sheet(
                                      *guard,
                                      [guard, setFlag] {
                                          // Clearing the flag does not touch the dialog directly;
                                          // the change comes back through the flag's signal, which
                                          // the constructor connects to SheetPresenter::sync.
                                          if (guard)
                                              (guard.data()->*setFlag)(false);
                                      },
                                      owner->window()));
                              },
                              owner);
}

// The window's content is dark whatever the desktop's colours: black round a dark card. Only
// the accent is taken from the desktop.
QPalette darkContentPalette(const QPalette& desktop) {
    // Starting from the desktop's palette keeps every role that is not set below, the highlight
    // colour among them.
    QPalette pal = desktop;
    const QColor text(235, 235, 240);
    const QColor secondary(235, 235, 245, 150);
    // Active and Inactive get the same colours, so the content does not change its look when the
    // window loses focus. Disabled needs values of its own and is set after the loop.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Window, Qt::black);
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::Base, QColor(30, 30, 32));
        pal.setColor(group, QPalette::AlternateBase, QColor(44, 44, 46));
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::Button, QColor(58, 58, 60));
        pal.setColor(group, QPalette::ButtonText, text);
        pal.setColor(group, QPalette::PlaceholderText, secondary);
        pal.setColor(group, QPalette::Light, QColor(90, 90, 94));
        pal.setColor(group, QPalette::Midlight, QColor(72, 72, 76));
        pal.setColor(group, QPalette::Mid, QColor(50, 50, 54));
        pal.setColor(group, QPalette::Dark, QColor(20, 20, 22));
        pal.setColor(group, QPalette::Shadow, Qt::black);
        pal.setColor(group, QPalette::ToolTipBase, QColor(44, 44, 46));
        pal.setColor(group, QPalette::ToolTipText, text);
    }
    // Disabled text is the secondary colour at lower opacity: alpha 80 of 255 is about 31 %,
    // against 150, about 59 %, for placeholders.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(235, 235, 245, 80));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(235, 235, 245, 80));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(235, 235, 245, 80));
    pal.setColor(QPalette::Disabled, QPalette::Button, QColor(44, 44, 46));
    pal.setColor(QPalette::Disabled, QPalette::Window, Qt::black);
    return pal;
}


} // namespace

// The tracker is only stored here and reaches the project in contentDidAppear. The project is held
// weakly, so methods that use it later test it first.
ContentView::ContentView(Project& project, EditTracker* tracker, QWidget* parent)
    : QWidget(parent), m_project(&project), m_tracker(tracker) {
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(kMinimumSize);
    setAcceptDrops(true);
    // A plain child widget paints no background by itself; without this the black Window colour of
    // the palette below would not show.
    setAutoFillBackground(true);
    setPalette(darkContentPalette(palette()));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_preview = new PreviewArea(project, this);
    // Stretch 1 against 0 gives all spare height to the preview, while the footer keeps the height
    // it asks for.
    stack->addWidget(m_preview, 1);
    m_footer = new FooterCard(this);
    stack->addWidget(m_footer, 0);
    // Connected before the rows are added, so a height measured while the footer is being filled
    // already reaches the project.
    connect(m_footer, &FooterCard::measuredHeightChanged, this, &ContentView::publishFooterHeight);
    m_transport = new TransportBar(project, m_footer);
    m_footer->setTransportRow(m_transport);
    m_timeline = new Timeline(&project, m_footer);
    m_footer->setTimeline(m_timeline);
    QPointer<Project> guard(&project);
    connect(m_timeline, &Timeline::relinkRequested, this, [guard](const QUuid& clipID) {
        if (guard)
            guard->relinkClip(clipID);
    });
    m_status = new StatusBar(project, m_footer);
    m_footer->setStatusRow(m_status);

    m_preview->setCopyCurrentFrame([guard] {
        if (guard)
            guard->copyCurrentFrame();
    });
    m_previewView = new PreviewView;
    m_previewView->setObjectName(QStringLiteral("previewView"));
    m_preview->setLayer(PreviewArea::Layer::preview, m_previewView);
    // The braced list compiles only because these signals share one member pointer type; a signal
    // with other parameters needs its own connect call.
    for (auto signal : {&Project::clipsChanged, &Project::compositionTokenChanged,
                        &Project::playheadGlobalChanged, &Project::isPlayingChanged,
                        &Project::trimPreviewChanged, &Project::smallClipModeChanged})
        connect(&project, signal, this, &ContentView::updatePreview);
    // Signals report later changes only, so the first state is pushed by hand. This must follow
    // the creation of m_previewView, which updatePreview uses unchecked.
    updatePreview();

    m_preview->setLayer(PreviewArea::Layer::audioPreview,
                        new AudioPreviewView(project, QColor::fromRgbF(0.27f, 0.81f, 0.86f)));
    m_preview->setLayer(PreviewArea::Layer::cropOverlay, new CropOverlay);
    for (auto signal : {&Project::clipsChanged, &Project::cropInsetTopChanged,
                        &Project::cropInsetLeadingChanged, &Project::cropInsetTrailingChanged,
                        &Project::cropInsetBottomChanged})
        connect(&project, signal, this, &ContentView::updateCropOverlay);
    updateCropOverlay();
    m_preview->setLayer(
        PreviewArea::Layer::emptyState,
        new EmptyStateView(
            [guard] {
                if (guard)
                    guard->openPanelImport();
            },
            {{0, QColor::fromRgbF(0.97f, 0.45f, 0.30f)}, {1, QColor::fromRgbF(0.42f, 0.83f, 0.90f)}}));

    // The export sheet has no flag but an item with an id, and it hands back a result, so it is
    // managed by syncExportSheet instead of a flag presenter.
    connect(&project, &Project::exportSheetChanged, this, &ContentView::syncExportSheet);
    // Each sheet's close action clears its own flag; the presenter follows the flag.
    m_cropPresenter = flagSheetPresenter<ProjectSettingsSheet>(guard, &Project::showCropSheet,
                                                               &Project::setShowCropSheet, this);
    connect(&project, &Project::showCropSheetChanged, m_cropPresenter, &SheetPresenter::sync);
    m_retimePresenter = flagSheetPresenter<RetimeSheet>(guard, &Project::showRetimeSheet,
                                                        &Project::setShowRetimeSheet, this);
    connect(&project, &Project::showRetimeSheetChanged, m_retimePresenter, &SheetPresenter::sync);

    // Both overlays stay out of the layout and are created last, because Qt stacks later siblings
    // above earlier ones; created sooner, they would lie beneath the preview and the footer.
    m_outline = new DropOutline(this);
    m_titleStrip = new TitleStrip(this);
}

ContentView::~ContentView() = default;

void ContentView::setPendingMediaSource(std::function<QList<QUrl>()> takePending) {
    // Set this before the window is shown: a source that arrives later is first asked at the next
    // show event.
    m_takePending = std::move(takePending);
}

Project* ContentView::project() const {
    return m_project.data();
}

void ContentView::updatePreview() {
    if (!m_project)
        return;
    const Project& p = *m_project;
    // A complete set of inputs is built on every call, so any of the connected signals can trigger
    // it without saying what changed.
    PreviewInputs in;
    in.clips = p.clips();
    in.compositionToken = p.compositionToken();
    in.playheadGlobal = p.playheadGlobal();
    in.isPlaying = p.isPlaying();
    in.trimPreview = p.trimPreview();
    // Without a video there is no largest size, and videoSettings is left as PreviewInputs
    // initialises it.
    if (const std::optional<QSizeF> largest = p.largestVideoSize()) {
        // The preview never crops: the crop shows only as the overlay.
        CompositionBuilder::VideoSettings settings;
        settings.smallClipMode = p.smallClipMode();
        settings.largestSize = *largest;
        in.videoSettings = settings;
    }
    in.currentAspect = p.aspectAtPlayhead();
    // The preview may keep these callbacks and call them later, so they hold a weak pointer to
    // this widget instead of a bare `this`.
    QPointer<ContentView> self(this);
    in.onTimeUpdate = [self](double seconds) {
        if (self)
            self->applyPlayerTime(seconds);
    };
    in.onPlaybackEnded = [self] {
        if (self && self->m_project)
            self->m_project->setIsPlaying(false);
    };
    in.onPlayerReady = [self](std::shared_ptr<av::Player> player) {
        if (self)
            self->storePreviewPlayer(std::move(player));
    };
    m_previewView->updateView(in);
}

void ContentView::updateCropOverlay() {
    // The cast is unchecked: it relies on the constructor having put a CropOverlay into this
    // layer.
    auto* overlay = static_cast<CropOverlay*>(m_preview->layer(PreviewArea::Layer::cropOverlay));
    if (!m_project || !overlay)
        return;
    const Project& p = *m_project;
    // The insets are passed by position as top, leading, trailing, bottom; a swapped pair would
    // still compile.
    CropOverlay::Crop crop{0, p.cropInsetTop(), p.cropInsetLeading(), p.cropInsetTrailing(),
                           p.cropInsetBottom()};
    // Width over height, so a largest video of 1920 × 1080 gives about 1.78.
    if (const std::optional<QSizeF> largest = p.largestVideoSize())
        crop.videoAspect = largest->width() / largest->height(); // both positive
    overlay->setCrop(crop);
}

QString ContentView::formatLCDTimecode(double seconds) {
    // The leading :: selects the free function; without it the name would resolve to this member,
    // which would call itself without end. The same holds for lcdDimSplit below.
    return ::formatLCDTimecode(seconds);
}

std::pair<QString, QString> ContentView::lcdDimSplit(const QString& text) {
    return ::lcdDimSplit(text);
}

void ContentView::storePreviewPlayer(std::shared_ptr<av::Player> player) {
    // The old feed is cut before the old player is released, so no frame of it can overwrite the
    // new reflection. Disconnecting an empty connection, as on the first call, does nothing.
    disconnect(m_reflectionFeed);
    m_livePlayer = std::move(player);
    if (!m_livePlayer) {
        m_footer->setReflectionFrame(QImage());
        return;
    }
    // The lambda captures a raw pointer on purpose: a shared_ptr held by the player's own
    // connection would keep the player alive. Qt drops the connection when the player is
    // destroyed, so the pointer cannot outlive it there.
    av::Player* raw = m_livePlayer.get();
    m_reflectionFeed = connect(raw, &av::Player::frameChanged, this,
                               [this, raw] { m_footer->setReflectionFrame(raw->currentFrame()); });
    // Shows the frame the player already has instead of waiting for its next frameChanged.
    m_footer->setReflectionFrame(raw->currentFrame());
}

ExportConfigSheet* ContentView::exportSheet() const {
    return m_exportSheet.data();
}

void ContentView::syncExportSheet() {
    // One branch is a temporary, so the conditional yields a copy whose life the reference
    // extends; `state` stays the same even if the project's item changes further down.
    const std::optional<ExportSheetState>& state =
        m_project ? m_project->exportSheet() : std::optional<ExportSheetState>();
    // With a sheet up for one id, the same id leaves it alone, another id replaces it, and an
    // empty state closes it.
    if (m_exportSheet && state && m_exportSheet->initialState().id == state->id)
        return;
    if (m_exportSheet) {
        // Closed by the project (cancel, confirm, or a new opening): not a cancel of its own.
        // Deleted later: this may run inside the sheet's own button handler.
        ExportConfigSheet* old = m_exportSheet.data();
        // Cleared first, so exportSheet() answers null while the old dialog still waits for its
        // deferred deletion.
        m_exportSheet = nullptr;
        old->hide();
        old->deleteLater();
    }
    if (!state)
        return;
    QPointer<Project> project = m_project;
    auto* sheet = new ExportConfigSheet(
        *state,
        [project] {
            // Emptying the item leads back into syncExportSheet through exportSheetChanged, and
            // that call hides the dialog.
            if (project)
                project->setExportSheet(std::nullopt);
        },
        [project](const ExportSheetResult& result) {
            // This runs inside the sheet's own key or click handler. The confirm closes the
            // sheet and runs the save panel, whose event loop also carries out deferred
            // deletions: start it once that handler has returned, so the sheet is never
            // deleted while its own code is still on the stack.
            if (!project)
                return;
            // `result` is captured by value because the reference need not outlive this handler.
            // With the project as receiver, Qt discards the queued call if the project is
            // destroyed first.
            QMetaObject::invokeMethod(
                project.data(),
                [project, result] {
                    if (project)
                        project->confirmExport(result);
                },
                Qt::QueuedConnection);
        },
        window());
    // The pointer is stored before open(), so a sync that happens during opening finds this sheet
    // by its id and does not build a second one. Unlike exec(), open() returns at once.
    m_exportSheet = withEditKeys(window(), sheet);
    sheet->open();
}

ProjectSettingsSheet* ContentView::cropSheet() const {
    // The cast gives null when no sheet is up, so callers must test the result.
    return qobject_cast<ProjectSettingsSheet*>(m_cropPresenter->sheet());
}

RetimeSheet* ContentView::retimeSheet() const {
    return qobject_cast<RetimeSheet*>(m_retimePresenter->sheet());
}

QList<QUrl> ContentView::ancestorURLs(const QUrl& url) {
    return TitleStrip::ancestorURLs(url);
}

QString ContentView::pathMenuDisplayName(const QUrl& url) {
    return TitleStrip::pathMenuDisplayName(url);
}

bool ContentView::isTargetedForDrop() const {
    return m_outline->isTargeted();
}

void ContentView::publishFooterHeight(int height) {
    if (m_project)
        m_project->setFooterHeight(height);
}

void ContentView::applyPlayerTime(double seconds) {
    if (!m_project)
        return;
    const double total = m_project->totalDurationSeconds();
    // With a total of 10.0 s, a report of 10.02 sets the playhead to 10.0, and 9.5 passes
    // unchanged.
    m_project->setPlayheadGlobal(total < seconds ? total : seconds);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events also come when a hidden or minimised window returns, so contentDidAppear has to
    // bear being run repeatedly.
    contentDidAppear();
}

void ContentView::contentDidAppear() {
    if (!m_project)
        return;
    // Done before the import, so the project has its undo manager by the time the pending media
    // arrive.
    m_project->setSystemUndoManager(m_tracker.data());
    if (!m_takePending)
        return;
    // The source must forget what it returns here, or the next show event would import the same
    // media again.
    const QList<QUrl> pending = m_takePending();
    if (!pending.isEmpty())
        m_project->importURLs(pending);
}

bool ContentView::handleDrop(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            qWarning("%s", qUtf8Printable(
                               QStringLiteral("Quenlark: failed to import %1: not a local file")
                                   .arg(url.toDisplayString())));
            continue;
        }
        // cleanPath strips a trailing slash: "/media/clips/" would give an empty fileName(),
        // whereas "/media/clips" gives "clips" for the log line.
        const QFileInfo info(QDir::cleanPath(url.toLocalFile()));
        if (info.isDir()) {
            qWarning("%s", qUtf8Printable(QStringLiteral("Quenlark: failed to import %1: a folder")
                                              .arg(info.fileName())));
            continue;
        }
        files << url;
    }
    if (!files.isEmpty() && m_project)
        m_project->importURLs(files);
    return true;
}

namespace {

// Only drags that carry at least one file are taken.
bool carriesFiles(const QMimeData* data) {
    if (!data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // One local file is enough. A drag of a file and a web link is taken, and handleDrop leaves
    // the link out.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

} // namespace

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    // An ignored enter event makes Qt send no move, leave or drop for this drag, so the outline
    // needs no reset here.
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    m_outline->setTargeted(true);
    event->acceptProposedAction();
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData()))
        event->acceptProposedAction();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_outline->setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void ContentView::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the outline has to be cleared here too,
    // before any early return.
    m_outline->setTargeted(false);
    if (!carriesFiles(event->mimeData()))
        return;
    handleDrop(event->mimeData()->urls());
    event->acceptProposedAction();
}
