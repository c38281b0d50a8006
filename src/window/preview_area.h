#pragma once
// The preview area of a project window: black, the live preview, then the overlays that show
// only when the project calls for them (audio preview, crop overlay, empty state), each filling
// the area. Its context menu offers "Copy Current Frame" and "Crop…" while video is under the
// playhead and nothing otherwise. Main thread only.
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class Project;
class QMenu;

class PreviewArea : public QWidget {
    Q_OBJECT
public:
    enum class Layer { preview = 0, audioPreview, cropOverlay, emptyState };

    PreviewArea(Project& project, QWidget* parent = nullptr);
    ~PreviewArea() override;

    // Places a widget in a layer (replacing and deleting the one held before).
    void setLayer(Layer layer, QWidget* widget);
    QWidget* layer(Layer layer) const { return m_layers[size_t(layer)]; }

    // Whether the project calls for the overlay now (also when the layer has no widget yet).
    bool wantsLayer(Layer layer) const;

    // What "Copy Current Frame" runs.
    void setCopyCurrentFrame(std::function<void()> action) { m_copyFrame = std::move(action); }

    // The context menu for the current state; empty without video under the playhead.
    // The caller owns it.
    QMenu* makeContextMenu(QWidget* parent);

public slots:
    void updateLayers();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<Project> m_project;
    std::array<QWidget*, 4> m_layers{};
    std::function<void()> m_copyFrame;
};
