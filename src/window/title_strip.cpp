/*
 * Lays a strip over the top edge of its parent that fades in a title button with a menu of the
 * document's path. When the pointer enters, the strip first reads the title and file path from its
 * window and then starts the fade; when it leaves, the strip fades out again. The stored title and
 * URL feed both the button's text and the menu entries, which are rebuilt whenever a menu opens.
 * An event filter on the parent keeps the strip as wide as the parent and above its later
 * children.
 */
#include "window/title_strip.h"

#include "platform/localization.h"
#include "platform/reduce_motion.h"
#include "platform/reveal.h"

#include <QDir>
#include <QEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPropertyAnimation>
#include <QStorageInfo>
#include <QToolButton>

namespace {

// Menus and buttons read "&" as a mnemonic mark; names show it as it is.
QString literalAmpersands(QString text) {
    // "Cut & Paste" becomes "Cut && Paste", which Qt draws with a single ampersand.
    return text.replace(u'&', QStringLiteral("&&"));
}

// The provider is created on the first call and then shared by later ones.
QIcon iconFor(const QUrl& url) {
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(url.toLocalFile()));
}

} // namespace

// The parent must not be null: its width is read and the event filter is installed on it here.
TitleStrip::TitleStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("titleStrip"));
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_NoSystemBackground);
    m_reveal = [](const QUrl& url) { revealInFileManager(url); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kTitlePadding, 0, kTitlePadding, 0);
    row->addStretch(1);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("titleMenu"));
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    QFont f = m_button->font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    m_button->setFont(f);
    QColor text = palette().color(QPalette::WindowText);
    // The alpha has to survive the trip into the style sheet, hence the HexArgb name below; the
    // default name format would drop it. The colour is taken from the palette once, at
    // construction.
    text.setAlphaF(0.85f);
    // Borderless, and no disclosure arrow.
    m_button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; color: %1; "
                       "padding: 2px 4px; }"
                       "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(text.name(QColor::HexArgb)));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pathMenu"));
    m_button->setMenu(m_menu);
    // Entries are made afresh each time, so a document saved or moved meanwhile shows its
    // new place.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { fillPathMenu(m_menu); });
    m_button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_button, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A menu on the stack suffices: exec() returns after the menu has closed, and its actions
        // belong to it and go with it.
        QMenu menu(this);
        fillPathMenu(&menu);
        menu.exec(m_button->mapToGlobal(at));
    });
    row->addWidget(m_button);
    row->addStretch(1);
    m_button->hide();

    m_effect = new QGraphicsOpacityEffect(this);
    // Transparent rather than hidden: a hidden widget gets no enter event, so the pointer could
    // never bring the strip back.
    m_effect->setOpacity(0.0);
    setGraphicsEffect(m_effect);
    m_fade = new QPropertyAnimation(m_effect, "opacity", this);
    m_fade->setDuration(kFadeMilliseconds);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);

    parent->installEventFilter(this);
    setGeometry(0, 0, parent->width(), kHeight);
    raise();
}

TitleStrip::~TitleStrip() = default;

double TitleStrip::opacity() const {
    return m_effect->opacity();
}

// Turns a change of hovering into a fade. A repeated value returns early, so it does not restart a
// fade under way.
void TitleStrip::setHoveringTitleBar(bool hovering) {
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    const double target = hovering ? 1.0 : 0.0;
    // Stopped before the opacity is set directly, or a fade still running would overwrite it with
    // its next step.
    m_fade->stop();
    if (reduceMotionEnabled()) {
        m_effect->setOpacity(target);
        return;
    }
    // Starts from the present opacity, so a reversal does not jump: leaving when the strip has
    // reached 0.4 fades from 0.4 to 0.
    m_fade->setStartValue(m_effect->opacity());
    m_fade->setEndValue(target);
    m_fade->start();
}

// Scans from left to right: "a[*] [*][*]" gives "a [*]", as the lone mark is dropped and the pair
// leaves one. Of three marks in a row the first two make the literal and the third is dropped.
// Near the end mid() returns fewer than three characters, which simply do not match.
QString TitleStrip::titleWithoutPlaceholder(const QString& windowTitle) {
    // As the window manager shows it: "[*]" is the modified mark's place, "[*][*]" a literal.
    QString out;
    out.reserve(windowTitle.size());
    const QLatin1String mark("[*]");
    for (qsizetype i = 0; i < windowTitle.size();) {
        if (windowTitle.mid(i, 3) == mark) {
            if (windowTitle.mid(i + 3, 3) == mark) {
                out += mark;
                i += 6;
            } else {
                i += 3;
            }
            continue;
        }
        out += windowTitle.at(i++);
    }
    return out;
}

void TitleStrip::refreshDocumentChrome() {
    // Its own window: with several documents open, another window may be the active one.
    const QWidget* w = window();
    // window() returns the strip itself when it has no window above it; title and URL are then
    // cleared.
    if (w && w != this) {
        m_title = titleWithoutPlaceholder(w->windowTitle());
        const QString file = w->windowFilePath();
        m_url = file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file);
    } else {
        m_title.clear();
        m_url = QUrl();
    }
    updateTitleButton();
    fillPathMenu(m_menu);
}

void TitleStrip::updateTitleButton() {
    m_button->setVisible(!m_title.isEmpty());
    // Takes off both paddings and 8 pixels more, but leaves at least 40: a width of 600 gives 432,
    // and anything below 208 gives 40.
    const int room = std::max(width() - 2 * kTitlePadding - 8, 40);
    const QString shown = m_button->fontMetrics().elidedText(m_title, Qt::ElideMiddle, room);
    // Ampersands are doubled after eliding. Done earlier, the extra characters would count towards
    // the width, and a pair could be cut in half.
    m_button->setText(literalAmpersands(shown));
    m_button->setAccessibleName(m_title);
    // The tooltip holds the full title just when the button had to shorten it.
    m_button->setToolTip(shown == m_title ? QString() : m_title);
}

// Cuts the path at its last slash until "/" is reached: "/home/a/b.txt" gives itself, "/home/a",
// "/home" and "/". For "/home" the slash is at index 0, where left() would give an empty string,
// so "/" is used instead. A URL that is not a local file comes back alone.
QList<QUrl> TitleStrip::ancestorURLs(const QUrl& url) {
    if (!url.isLocalFile())
        return {url};
    QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    QList<QUrl> result{QUrl::fromLocalFile(path)};
    while (path != u'/') {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        if (parent == path)
            break;
        result << QUrl::fromLocalFile(parent);
        path = parent;
    }
    return result;
}

QString TitleStrip::pathMenuDisplayName(const QUrl& url) {
    const QString path = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : url.path();
    if (path == u'/') {
        const QString volume = QStorageInfo(QStringLiteral("/")).name();
        return volume.isEmpty() ? L(QStringLiteral("Computer")) : volume;
    }
    const QString last = url.fileName();
    return last.isEmpty() ? path : last;
}

QList<TitleStrip::Entry> TitleStrip::pathMenuEntries() const {
    if (m_url.isEmpty())
        return {Entry{L(QStringLiteral("Unsaved Document")), QUrl()}};
    QList<Entry> entries;
    for (const QUrl& u : ancestorURLs(m_url))
        entries << Entry{pathMenuDisplayName(u), u};
    return entries;
}

// Serves both the button's menu and the temporary one of the right-click. clear() also deletes the
// old actions that the menu owns, and their connections with them.
void TitleStrip::fillPathMenu(QMenu* menu) const {
    menu->clear();
    for (const Entry& entry : pathMenuEntries()) {
        if (entry.url.isEmpty()) {
            menu->addAction(literalAmpersands(entry.title))->setEnabled(false);
            continue;
        }
        QAction* action = menu->addAction(iconFor(entry.url), literalAmpersands(entry.title));
        // The URL and the function are captured by value, so the action does not depend on the
        // loop's entry, and a later setRevealAction() takes effect from the next filling.
        const QUrl target = entry.url;
        const auto reveal = m_reveal;
        connect(action, &QAction::triggered, menu, [reveal, target] {
            if (reveal)
                reveal(target);
        });
    }
}

void TitleStrip::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Read before the fade starts, so the title that appears is the current one.
    refreshDocumentChrome();
    setHoveringTitleBar(true);
}

void TitleStrip::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHoveringTitleBar(false);
}

bool TitleStrip::eventFilter(QObject* watched, QEvent* event) {
    // Follows the parent's width and stays above the layers added after it.
    if (watched == parent()) {
        if (event->type() == QEvent::Resize)
            setGeometry(0, 0, parentWidget()->width(), kHeight);
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    // The filter just observes; the parent still handles the event itself.
    return QWidget::eventFilter(watched, event);
}

void TitleStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The room for the title depends on the width, so the text is elided anew.
    updateTitleButton();
}
