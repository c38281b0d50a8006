#pragma once
// The band over the top edge of a project window that gives the document's name back on
// demand: invisible until the pointer rests on it, then the title fades in (at once with
// reduced motion) as a pull-down menu listing the document file and every folder above it
// down to "/", each with its icon; choosing one shows it in the file manager. A right-click
// on the title shows the same list. It reads the title and file of its own window, never
// another's, and leaves the project alone. Main thread only.
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QMenu;
class QPropertyAnimation;
class QToolButton;

class TitleStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    static constexpr int kFadeMilliseconds = 180;
    static constexpr int kTitlePadding = 80;

    // Lies over the parent's top edge and follows its width.
    explicit TitleStrip(QWidget* parent);
    ~TitleStrip() override;

    bool hoveringTitleBar() const { return m_hovering; }
    void setHoveringTitleBar(bool hovering);
    const QString& documentTitle() const { return m_title; }
    const QUrl& documentURL() const { return m_url; }
    // The strip's opacity now (0 hidden, 1 shown; in between while fading).
    double opacity() const;

    // Reads the title and represented file of the strip's own window.
    void refreshDocumentChrome();

    // The file itself, then each folder above it, ending with "/".
    static QList<QUrl> ancestorURLs(const QUrl& url);
    // The last path component; for "/" the volume's name, or "Computer" (the file manager's word) when it has none.
    static QString pathMenuDisplayName(const QUrl& url);
    // A window title without its modified-mark placeholder ("[*]").
    static QString titleWithoutPlaceholder(const QString& windowTitle);

    // The menu's entries as shown (verbatim titles and the URL each reveals; no URL for the
    // inert "Unsaved Document").
    struct Entry {
        QString title;
        QUrl url;
    };
    QList<Entry> pathMenuEntries() const;

    QToolButton* titleMenuButton() const { return m_button; }
    QMenu* pathMenu() const { return m_menu; }

    // What choosing an entry does; the file manager's reveal unless replaced (tests).
    void setRevealAction(std::function<void(const QUrl&)> reveal) { m_reveal = std::move(reveal); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillPathMenu(QMenu* menu) const;
    void updateTitleButton();

    bool m_hovering = false;
    QString m_title;
    QUrl m_url;
    QToolButton* m_button = nullptr;
    QMenu* m_menu = nullptr;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    std::function<void(const QUrl&)> m_reveal;
};
