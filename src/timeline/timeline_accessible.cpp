/*
 * Gives assistive technology a view of the custom-painted timeline, whose bars are not widgets and
 * so have no interfaces of their own. A factory registered with Qt makes one interface for the
 * content widget and one for the playhead thumb. The content's interface creates virtual children
 * for gap and clip bars on demand and caches them by value, so a bar keeps its interface while the
 * layout is rebuilt. Each child finds its item again in the current layout before it answers, and
 * sends actions back through TimelineContent or the project. The factory has to be installed
 * before Qt is first asked for either widget's interface.
 */
#include "timeline/timeline_accessible.h"

#include "platform/localization.h"
#include "timeline/gap_bar.h"
#include "timeline/playhead_thumb.h"
#include "timeline/timeline_content.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// Serves both as the listed action name and as the text doAction() compares with, so the two must
// stay the same string. It does not pass through L().
const QString kSelectAction = QStringLiteral("Select");

class ContentAccessible;

// One element of a row (a clip bar or a gap bar): a button without children that names its
// item by value and looks it up on every question, so it never holds a stale pointer; once the
// item is gone it reports itself invalid.
class RowElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit RowElementAccessible(TimelineContent* content) : m_content(content) {}

    // The laid-out item, or null once it is gone.
    virtual const TimelineItem* item() const = 0;
    // These three are called with an item that item() has just returned. That implies m_content is
    // alive, so overrides may dereference it unchecked.
    virtual bool selected(const TimelineItem& item) const = 0;
    virtual QString name(const TimelineItem& item) const = 0;
    virtual QString value(const TimelineItem& item) const = 0;

    // ContentAccessible::prune() relies on this to decide which cached interfaces to delete.
    bool isValid() const override { return item() != nullptr; }
    // There is no QObject behind a bar, so Qt cannot tie this interface to an object's lifetime;
    // ContentAccessible registers and deletes it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_content && m_content->window() ? m_content->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        // Asking Qt, rather than keeping a pointer, yields the interface Qt has cached for the
        // widget, which is the one whose child() made this element.
        return m_content ? QAccessible::queryAccessibleInterface(m_content.data()) : nullptr;
    }
    // A gap bar's button is part of its one element.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const TimelineItem* it = item();
        if (!it)
            return {};
        switch (t) {
        case QAccessible::Name:
            return name(*it);
        case QAccessible::Value:
            return value(*it);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const TimelineItem* it = item();
        if (!it)
            return {};
        // Kept inside the content before it becomes integers.
        const QRectF inside = it->rect.intersected(QRectF(m_content->rect()));
        // A bar wholly outside the content has no overlap left and reports an empty rectangle.
        if (inside.isEmpty())
            return {};
        // Rounds outwards so that a fractional bar is fully covered: x from 10.4 to 20.2 becomes
        // left 10, width 11. The content's own edges are whole numbers, so the rounding cannot
        // leave the content.
        const QRect local = inside.toAlignedRect();
        return QRect(m_content->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const TimelineItem* it = item();
        if (!it) {
            // A client may still hold this interface after its bar has gone; it then gets the
            // invalid state and no selection flags.
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = selected(*it);
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Qt finds the actions through this cast. The explicit static_cast matters because the
        // action interface is a second base class, at a different address from the first.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {kSelectAction}; }
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString&) const override { return {}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    // Clears itself when the widget is destroyed. The item() overrides test it first, so a
    // non-null item also proves that the content still exists.
    QPointer<TimelineContent> m_content;
};

// One clip bar, named by clip id and row.
class BarAccessible : public RowElementAccessible {
public:
    BarAccessible(TimelineContent* content, QUuid clipID, bool audioRow)
        : RowElementAccessible(content), m_clipID(clipID), m_audioRow(audioRow) {}

    const TimelineItem* item() const override {
        return m_content ? m_content->layout().bar(m_clipID, m_audioRow) : nullptr;
    }
    bool selected(const TimelineItem& it) const override { return it.selected; }
    QString name(const TimelineItem& it) const override {
        return ClipBarLook::accessibilityLabel(m_content->barView(it, true));
    }
    QString value(const TimelineItem& it) const override {
        return ClipBarLook::accessibilityValue(m_content->barView(it, true));
    }
    void doAction(const QString& name) override {
        // Looks the bar up again at the moment of the action, so a "Select" that arrives after the
        // clip has gone does nothing. Other action names are ignored.
        if (name == kSelectAction && m_content && isValid())
            m_content->tapBar(m_clipID, m_audioRow);
    }

    QUuid clipID() const { return m_clipID; }
    bool audioRow() const { return m_audioRow; }

private:
    QUuid m_clipID;
    bool m_audioRow;
};

// One gap bar, named by its span and row; gone once the project no longer lists that gap.
class GapAccessible : public RowElementAccessible {
public:
    GapAccessible(TimelineContent* content, Project::GapSelection gap)
        : RowElementAccessible(content), m_gap(gap) {}

    const TimelineItem* item() const override {
        return m_content ? m_content->layout().gap(m_gap.isAudioRow, m_gap.startTime, m_gap.endTime)
                         : nullptr;
    }
    bool selected(const TimelineItem& it) const override { return m_content->isSelectedGap(it); }
    QString name(const TimelineItem&) const override {
        return GapBarLook::accessibilityLabel(m_gap);
    }
    QString value(const TimelineItem& it) const override {
        return GapBarLook::accessibilityValue(selected(it));
    }

    // "Select" always; the "Collapse" button's own action while it is shown, so that the
    // button a sighted user clicks is reachable here too.
    QStringList actionNames() const override {
        // Depends on the current selection and laid-out width, so the list can change between two
        // calls. A gap that is gone still lists "Select", but doAction() then returns early.
        const TimelineItem* it = item();
        if (it && GapBarLook::showsCollapse(selected(*it), it->width))
            return {kSelectAction, GapBarLook::collapseTitle()};
        return {kSelectAction};
    }
    void doAction(const QString& name) override {
        const TimelineItem* it = item();
        if (!it)
            return;
        // collapseSelectedGap() takes no gap and works on the project's selection. Checking
        // actionNames() again therefore matters: a "Collapse" remembered from an earlier list is
        // ignored once this gap no longer offers it.
        if (name == kSelectAction)
            m_content->tapGap(*it);
        else if (name == GapBarLook::collapseTitle() && actionNames().contains(name) &&
                 m_content->project())
            m_content->project()->collapseSelectedGap();
    }

    const Project::GapSelection& gap() const { return m_gap; }

private:
    Project::GapSelection m_gap;
};

// The playhead thumb: an adjustable slider named "Playhead" with the playhead's text as its
// value; increase and decrease step it by one second.
class ThumbAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ThumbAccessible(PlayheadThumb* thumb)
        : QAccessibleWidget(thumb, QAccessible::Slider) {}

    // The cast holds because the constructor accepts nothing but a PlayheadThumb.
    PlayheadThumb* thumb() const { return static_cast<PlayheadThumb*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return L(QStringLiteral("Playhead"));
        case QAccessible::Value:
            return thumb()->accessibleValueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    // It hides any children.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is added here; the action interface comes from the base class, whose
        // virtual calls reach the overrides below.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(),
                QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction())
            thumb()->increment();
        else if (name == QAccessibleActionInterface::decreaseAction())
            thumb()->decrement();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The value in seconds; it changes only through the steps.
    QVariant currentValue() const override {
        // Without a project the value and the maximum are both 0.0, still doubles, so clients see
        // an empty range of the same type.
        const Project* p = thumb()->project();
        return p ? p->playheadGlobal() : 0.0;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        const Project* p = thumb()->project();
        return p ? p->totalDurationSeconds() : 0.0;
    }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }
};

// The content pane. Its children are numbered by the layout's production order, and it owns the
// interfaces it has registered for them.
class ContentAccessible : public QAccessibleWidget {
public:
    explicit ContentAccessible(TimelineContent* content)
        : QAccessibleWidget(content, QAccessible::Pane) {}

    ~ContentAccessible() override {
        // The children have no QObject whose destruction would remove them from Qt's registry, so
        // they are deleted here. Going through the id removes the registration together with the
        // interface.
        for (QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    TimelineContent* content() const { return static_cast<TimelineContent*>(widget()); }

    // Gap bars and clip bars of each row, in the order the rows produce them.
    int childCount() const override {
        return int(content()->layout().elementsInProductionOrder().size());
    }

    QAccessibleInterface* child(int index) const override {
        const TimelineLayout& l = content()->layout();
        const auto& elements = l.elementsInProductionOrder();
        // The index may come from a count taken before the layout changed, so it is checked
        // against the current list. The list holds positions in items(), not the items themselves,
        // hence the double lookup below.
        if (index < 0 || index >= elements.size())
            return nullptr;
        return interfaceFor(l.items().at(elements.at(index)));
    }

    // Compares identities, not pointers, over the same list child() uses, so the two agree on
    // numbering. A foreign interface, or a bar that has left the layout, gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::optional<Key> key = keyOf(child);
        if (!key)
            return -1;
        const TimelineLayout& l = content()->layout();
        const auto& elements = l.elementsInProductionOrder();
        for (int i = 0; i < elements.size(); ++i)
            if (keyOf(l.items().at(elements.at(i))) == *key)
                return i;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // Assistive clients ask in screen coordinates, while the layout's hit test works in
        // content coordinates. A point that hits no item gives null.
        const QPoint local = content()->mapFromGlobal(QPoint(x, y));
        const TimelineItem* it = content()->layout().hitTest(QPointF(local));
        return it ? interfaceFor(*it) : nullptr;
    }

private:
    // What makes a bar the same bar across layouts. A clip leaves the times at 0, so moving or
    // trimming it keeps its key and its interface. A gap has no id and is known by its span: a
    // video gap from 2 to 5 s is {true, null id, false, 2, 5}, and if its end moves to 6 s it
    // becomes a new key with a new interface.
    struct Key {
        bool gap = false;
        QUuid clipID;
        bool audioRow = false;
        double startTime = 0, endTime = 0;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) {
        // Must cover no field that operator== ignores, or equal keys could land in different
        // buckets and the cache would miss.
        return qHashMulti(seed, k.gap, k.clipID, k.audioRow, k.startTime, k.endTime);
    }

    static Key keyOf(const TimelineItem& it) {
        if (it.kind == TimelineItem::Kind::gap)
            return Key{true, {}, it.audioRow, it.startTime, it.endTime};
        return Key{false, it.clipID, it.audioRow, 0, 0};
    }
    // Has to build exactly the key the overload above builds for the same bar, including the
    // zeroed fields, or indexOfChild() would never match. A null or unrelated interface fails both
    // casts and gives no key.
    static std::optional<Key> keyOf(const QAccessibleInterface* child) {
        if (const auto* bar = dynamic_cast<const BarAccessible*>(child))
            return Key{false, bar->clipID(), bar->audioRow(), 0, 0};
        if (const auto* gap = dynamic_cast<const GapAccessible*>(child)) {
            const Project::GapSelection& g = gap->gap();
            return Key{true, {}, g.isAudioRow, g.startTime, g.endTime};
        }
        return std::nullopt;
    }

    // Returns the cached interface where there is one, so that repeated questions about a bar give
    // a client the same object. An id that no longer resolves falls through, and the insert below
    // replaces it.
    QAccessibleInterface* interfaceFor(const TimelineItem& it) const {
        const Key key = keyOf(it);
        const auto found = m_children.constFind(key);
        if (found != m_children.cend()) {
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*found))
                return iface;
        }
        QAccessibleInterface* iface = nullptr;
        if (key.gap)
            iface = new GapAccessible(content(), TimelineContent::gapOf(it));
        else
            iface = new BarAccessible(content(), it.clipID, it.audioRow);
        // Registering hands the interface to Qt's registry; the cache keeps just the id, which can
        // be checked later, whereas a raw pointer could dangle.
        m_children.insert(key, QAccessible::registerAccessibleInterface(iface));
        // Runs after the insert, so the new entry is examined too. It survives because the
        // layout's lookup finds the item it was made from; that must stay true, as the pointer is
        // returned next.
        prune();
        return iface;
    }

    // Drops the interfaces of bars and gaps that are gone, so the cache follows the clip list.
    void prune() const {
        // Sweeping waits until the cache is well above the live count, which spares a full pass on
        // each new bar. With 10 elements nothing is removed below 36 entries; until then, dead
        // entries stay and report themselves invalid.
        if (m_children.size() < 2 * content()->layout().elementsInProductionOrder().size() + 16)
            return;
        for (auto it = m_children.begin(); it != m_children.end();) {
            QAccessibleInterface* iface = QAccessible::accessibleInterface(it.value());
            if (!iface || !iface->isValid()) {
                if (iface)
                    QAccessible::deleteAccessibleInterface(it.value());
                // erase() returns the next position, so the iterator advances by hand only when an
                // entry is kept. An id Qt no longer knows just loses its entry.
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Mutable because the const queries child() and childAt() fill it lazily.
    mutable QHash<Key, QAccessible::Id> m_children;
};

// Qt tries factories with an object's class name and then its base class names, so null means "not
// mine" and lets the search go on. The names are plain strings: renaming either widget class
// without changing them here would silently drop its interface.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("TimelineContent"))
        if (auto* content = qobject_cast<TimelineContent*>(object))
            return new ContentAccessible(content);
    if (className == QLatin1String("PlayheadThumb"))
        if (auto* thumb = qobject_cast<PlayheadThumb*>(object))
            return new ThumbAccessible(thumb);
    return nullptr;
}

} // namespace

namespace TimelineAccessibility {

void install() {
    // Each Timeline calls this from its constructor, before it creates the content and the thumb.
    // The static's initialiser runs once per process, so further timelines do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace TimelineAccessibility
