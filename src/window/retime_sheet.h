#pragma once
// The retime sheet: one playback rate for every selected clip. A window-modal dialog built
// fresh for every presentation; its rate starts at 1.0 and is seeded once, when it first
// appears, from the rate the selected clips share. The slider (0.25 ... 4.0) and the three
// presets change only the sheet's rate; "Apply" (or Return) hands it to
// Project::retimeSelected() and closes, "Cancel", Escape and the window's close button close
// without touching the project. Each way out calls onClose once. Main thread only.
#include "window/closing_sheet.h"

#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QUuid>

#include <functional>

struct Clip;
class Project;
class QLabel;
class QPushButton;

// A horizontal slider over a range of doubles, kept on integer steps of 1/kStepsPerUnit.
// It shows the bound value clamped into its range and writes only when the user moves it.
class EdgeSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kStepsPerUnit = 100;

    EdgeSlider(double lower, double upper, QWidget* parent = nullptr);

    // Replaces the binding the slider writes through.
    void setBinding(std::function<double()> get, std::function<void(double)> set);
    // Moves the knob to the bound value unless it is within 0.0001 of it already; sends
    // nothing back.
    void updateFromBinding();
    double doubleValue() const;
    static int stepOf(double value);

private:
    std::function<double()> m_get;
    std::function<void(double)> m_set;
};

class RetimeSheet : public ClosingSheet {
    Q_OBJECT
public:
    static constexpr double kLowerRate = 0.25;
    static constexpr double kUpperRate = 4.0;

    RetimeSheet(Project& project, std::function<void()> onClose, QWidget* parent = nullptr);
    ~RetimeSheet() override;

    double rate() const { return m_rate; }
    // The sheet's own rate (slider and presets write here); the project is not touched.
    void setRate(double rate);
    bool didInit() const { return m_didInit; }
    // Seeds the rate from the selection's common rate (1.0 without one), once.
    void seedRateOnAppear();
    // Apply: retimes the selection with the current rate, then closes.
    void applyRetime();

    // "1 clip selected", "3 clips selected"; verbatim.
    static QString selectionSummary(qsizetype count);
    // "%.0f×" within 0.01 of a whole number, else "%.2f×"; no locale.
    static QString rateLabel(double rate);
    // "Selection length: %.2fs → %.2fs" over the selected clips, in clip order.
    static QString footerText(const QList<Clip>& clips, const QSet<QUuid>& selected, double rate);

    EdgeSlider* slider() const { return m_slider; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* rateText() const { return m_rateText; }
    QLabel* lengthLine() const { return m_footer; }
    // The presets in order: "0.5×", "1×", "2×".
    QPushButton* presetButton(int index) const { return m_presets[index]; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    // Applies the rate, then closes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<Project> m_project;
    double m_rate = 1.0;
    bool m_didInit = false;
    EdgeSlider* m_slider = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_rateText = nullptr;
    QLabel* m_footer = nullptr;
    QPushButton* m_presets[3] = {};
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
};
