#pragma once
// The empty state over the preview of a project without clips: the scissors glyph, "Drop media
// to begin" with its subtitle, "Choose Files…" (Ctrl+Shift+I) that opens the import panel, four
// shortcut chips and the note that a project links to its media. Its shortcut is live only while
// the view is shown. Keeps no state. Main thread only.
#include <QGradientStops>
#include <QLabel>
#include <QWidget>

#include <functional>

class QAction;
class QPushButton;

// One key cap with its caption: the key text on a rounded chip. Both texts are shown as given.
class ShortcutChip : public QLabel {
    Q_OBJECT
public:
    explicit ShortcutChip(const QString& key, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    // `onChooseFiles` runs for the button and its shortcut; `iconGradient` fills the glyph from
    // top to bottom.
    EmptyStateView(std::function<void()> onChooseFiles, QGradientStops iconGradient,
                   QWidget* parent = nullptr);
    ~EmptyStateView() override;

    QPushButton* chooseFilesButton() const { return m_choose; }
    // Ctrl+Shift+I; enabled only while the view is shown.
    QAction* chooseFilesAction() const { return m_chooseAction; }
    // The shortcut chips, left to right.
    QList<ShortcutChip*> chips() const { return m_chips; }

    // The pairs of key text and caption the chips show.
    static QList<std::pair<QString, QString>> shortcutChips();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeChip(const QString& key, const QString& caption, QWidget* parent);

    std::function<void()> m_onChooseFiles;
    QPushButton* m_choose = nullptr;
    QAction* m_chooseAction = nullptr;
    QList<ShortcutChip*> m_chips;
};
