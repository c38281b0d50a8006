#pragma once
// The outline shown while files are dragged over a project window. It lies above every other
// child (below it, the preview and the card would hide it) and lets every mouse event through.
// Main thread only.
#include <QWidget>

class DropOutline : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineWidth = 3;

    explicit DropOutline(QWidget* parent);

    void setTargeted(bool targeted);
    bool isTargeted() const { return m_targeted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_targeted = false;
};
