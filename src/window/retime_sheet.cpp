/*
 * Builds the retime dialog and keeps its texts, its slider and its stored rate in agreement. The
 * slider and the preset buttons write through setRate(), which stores the rate and calls
 * refresh(); refresh() rewrites the labels and moves the knob with its signals blocked, so the
 * round ends there. Changes of the project's clips or selection lead to the same refresh(). The
 * rate reaches the project only through applyRetime(), which accept() calls before the dialog
 * closes.
 */
#include "window/retime_sheet.h"

#include "model/project.h"
#include "platform/localization.h"
#include "window/prominent_button.h"
#include "window/sheet_header.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The label holds a multiplication sign and is decoded as UTF-8; the other two strings are read as
// Latin-1 and must stay within it.
struct Preset {
    const char* label;
    double rate;
    const char* accessibleName;
    const char* objectName;
};

// The order is the index order of presetButton(). The constructor's loop and the m_presets array
// both count three, so a new row needs both changed.
constexpr Preset kPresets[] = {
    {"0.5×", 0.5, "Half speed", "halfSpeedButton"},
    {"1×", 1.0, "Normal speed", "normalSpeedButton"},
    {"2×", 2.0, "Double speed", "doubleSpeedButton"},
};

QLabel* captionLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

EdgeSlider::EdgeSlider(double lower, double upper, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    // The range 0.25 to 4.0 becomes steps 25 to 400. This raises the slider's initial value of 0
    // to 25, before valueChanged is connected, so nothing is reported.
    setRange(stepOf(lower), stepOf(upper));
    setTracking(true); // every movement of the knob while dragging is reported
    // Steps are hundredths: an arrow key moves the rate by 0.05, a page step by 0.25.
    setSingleStep(5);
    setPageStep(25);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only the user's moves write; updateFromBinding() blocks the signal.
    connect(this, &QSlider::valueChanged, this, [this](int) {
        // Empty until setBinding() is called; moves before then write nowhere.
        if (m_set)
            m_set(doubleValue());
    });
}

int EdgeSlider::stepOf(double value) {
    // NaN would pass through std::clamp, and converting it to int is undefined.
    if (!std::isfinite(value))
        return 0;
    // The clamp keeps the product within 1e8, which fits an int. Rounding matters because 0.29 *
    // 100 comes out just under 29 and a plain cast would give 28.
    const double steps = std::round(std::clamp(value, -1.0e6, 1.0e6) * kStepsPerUnit);
    return int(steps);
}

double EdgeSlider::doubleValue() const {
    return double(value()) / kStepsPerUnit;
}

void EdgeSlider::setBinding(std::function<double()> get, std::function<void(double)> set) {
    m_get = std::move(get);
    m_set = std::move(set);
}

void EdgeSlider::updateFromBinding() {
    if (!m_get)
        return;
    const double bound = m_get();
    // Written as a negated "greater than" so that a NaN from the getter also returns here and
    // leaves the knob alone.
    if (!(std::abs(doubleValue() - bound) > 0.0001))
        return;
    // Without the blocker the rounded or clamped knob position would overwrite the bound rate:
    // 1.333 would come back as 1.33, and 8.0 as 4.0.
    const QSignalBlocker quiet(this);
    setValue(stepOf(bound)); // QSlider clamps a rate outside its range to the nearest end
}

RetimeSheet::RetimeSheet(Project& project, std::function<void()> onClose, QWidget* parent)
    : ClosingSheet(std::move(onClose), parent), m_project(&project) {
    setObjectName(QStringLiteral("retimeSheet"));
    setWindowTitle(L(QStringLiteral("Retime")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->addWidget(makeSheetHeader(SheetGlyph::speedometer, L(QStringLiteral("Retime")),
                                     QString(), this, &m_summary));
    m_summary->setObjectName(QStringLiteral("selectionSummary"));

    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    auto* heading = captionLabel(this, "speedHeading");
    heading->setText(L(QStringLiteral("Speed")));
    section->addWidget(heading);
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_slider = new EdgeSlider(kLowerRate, kUpperRate, box);
    m_slider->setObjectName(QStringLiteral("edgeSlider"));
    m_slider->setAccessibleName(L(QStringLiteral("Speed")));
    // The getter returns the stored rate, not the knob's, so a rate between two steps survives
    // until the user moves the slider. Binding does not move the knob; the refresh() at the end of
    // the constructor does.
    m_slider->setBinding([this] { return m_rate; }, [this](double r) { setRate(r); });
    row->addWidget(m_slider, 1);
    m_rateText = new QLabel(box);
    m_rateText->setObjectName(QStringLiteral("rateLabel"));
    m_rateText->setTextFormat(Qt::PlainText);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(13);
    m_rateText->setFont(digits);
    // A fixed width keeps the slider from resizing as the text changes between "1×" and "1.25×".
    m_rateText->setFixedWidth(48);
    m_rateText->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row->addWidget(m_rateText);
    auto* presets = new QHBoxLayout;
    presets->setSpacing(6);
    QFont small = font();
    small.setPixelSize(11);
    for (int i = 0; i < 3; ++i) {
        const Preset& preset = kPresets[i];
        auto* button = new QPushButton(L(QString::fromUtf8(preset.label)), box);
        button->setObjectName(QString::fromLatin1(preset.objectName));
        button->setAccessibleName(L(QString::fromLatin1(preset.accessibleName)));
        button->setFont(small);
        // Push buttons in a dialog are auto-default, so a focused preset would otherwise take
        // Return away from "Apply".
        button->setAutoDefault(false);
        // Small controls sized to their text (the style's wide minimum would leave the slider,
        // which takes all the width left, only a stub).
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 18);
        const double rate = preset.rate;
        connect(button, &QPushButton::clicked, this, [this, rate] { setRate(rate); });
        presets->addWidget(button);
        m_presets[i] = button;
    }
    row->addLayout(presets);
    section->addWidget(box);
    m_footer = captionLabel(this, "selectionLength");
    section->addWidget(m_footer);
    stack->addLayout(section);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(L(QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_apply = new QPushButton(L(QStringLiteral("Apply")), this);
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setDefault(true);
    makeProminent(m_apply);
    buttons->addWidget(m_apply);
    stack->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &RetimeSheet::reject);
    connect(m_apply, &QPushButton::clicked, this, &RetimeSheet::accept);

    // Connected after every widget exists, because refresh() uses the labels and the slider
    // without null checks.
    for (auto signal : {&Project::clipsChanged, &Project::selectedClipIDsChanged})
        connect(&project, signal, this, &RetimeSheet::refresh);
    refresh();
}

RetimeSheet::~RetimeSheet() = default;

QString RetimeSheet::selectionSummary(qsizetype count) {
    return QString::number(count) + QStringLiteral(" clip") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" selected");
}

QString RetimeSheet::rateLabel(double rate) {
    // std::round rounds halves away from zero; asprintf never uses the locale.
    if (std::abs(rate - std::round(rate)) < 0.01)
        return QString::asprintf("%.0f×", rate);
    return QString::asprintf("%.2f×", rate);
}

// A selected clip from 2 s to 12 s, now at rate 2, adds 10 / 2 = 5 s to the first figure; with a
// new rate of 0.5 it adds 10 / 0.5 = 20 s to the second.
QString RetimeSheet::footerText(const QList<Clip>& clips, const QSet<QUuid>& selected,
                                double rate) {
    double before = 0, after = 0;
    // Keeps the division away from zero and negative rates; a rate of 0 is computed as 0.1.
    const double divisor = std::max(rate, 0.1);
    for (const Clip& c : clips) {
        if (!selected.contains(c.id))
            continue;
        const double length = std::max(c.outSeconds - c.inSeconds, 0.0);
        // A stored multiplier that is zero, negative or NaN counts as normal speed.
        before += length / (c.rateMultiplier > 0 ? c.rateMultiplier : 1.0);
        after += length / divisor;
    }
    return QString::asprintf("Selection length: %.2fs → %.2fs", before, after);
}

// NaN and infinity are ignored and the old rate stays. Finite values are not clamped: 8.0 is kept
// and shown as "8×" while the knob rests at 4.0.
void RetimeSheet::setRate(double rate) {
    if (!std::isfinite(rate))
        return;
    m_rate = rate;
    refresh();
}

void RetimeSheet::seedRateOnAppear() {
    if (m_didInit)
        return;
    m_didInit = true;
    // An empty common rate gives 1.0. Going through setRate() also updates the labels and the
    // knob.
    setRate(m_project ? m_project->commonRateOfSelection().value_or(1.0) : 1.0);
}

// A show event can arrive again, for instance when a minimized window is restored; m_didInit then
// protects the rate the user has chosen.
void RetimeSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    seedRateOnAppear();
}

// Once the project is destroyed the QPointer is null: the summary and the footer keep their last
// texts, and the rate parts still update.
void RetimeSheet::refresh() {
    if (m_project) {
        m_summary->setText(selectionSummary(m_project->selectedClipIDs().size()));
        m_footer->setText(footerText(m_project->clips(), m_project->selectedClipIDs(), m_rate));
    }
    m_rateText->setText(rateLabel(m_rate));
    m_slider->setAccessibleDescription(m_rateText->text());
    m_slider->updateFromBinding();
}

// The guard keeps a call on a finished sheet from retiming the clips again. With the project gone
// the sheet still finishes.
void RetimeSheet::applyRetime() {
    if (isFinished())
        return;
    if (m_project)
        m_project->retimeSelected(m_rate);
    finish();
}

void RetimeSheet::accept() {
    applyRetime();
    QDialog::accept();
}
