#include "timeline/timeline_accessible.h"

#include "timeline/timeline_content.h"

#include <QAccessibleActionInterface>
#include <QHash>
#include <QPointer>

namespace {

const QString kSelectAction = QStringLiteral("Select");

class ContentAccessible;

// One clip bar. It names its bar by clip id and row and looks it up on every question, so it
// never holds a stale pointer; once the bar is gone it reports itself invalid.
class BarAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    BarAccessible(TimelineContent* content, QUuid clipID, bool audioRow)
        : m_content(content), m_clipID(clipID), m_audioRow(audioRow) {}

    const TimelineItem* item() const {
        return m_content ? m_content->layout().bar(m_clipID, m_audioRow) : nullptr;
    }

    bool isValid() const override { return item() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_content && m_content->window() ? m_content->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_content ? QAccessible::queryAccessibleInterface(m_content.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const TimelineItem* it = item();
        if (!it)
            return {};
        const ClipBarView v = m_content->barView(*it, true);
        switch (t) {
        case QAccessible::Name:
            return ClipBarLook::accessibilityLabel(v);
        case QAccessible::Value:
            return ClipBarLook::accessibilityValue(v);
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
        if (inside.isEmpty())
            return {};
        const QRect local = inside.toAlignedRect();
        return QRect(m_content->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const TimelineItem* it = item();
        if (!it) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = it->selected;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {kSelectAction}; }
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name == kSelectAction && m_content && isValid())
            m_content->tapBar(m_clipID, m_audioRow);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QUuid clipID() const { return m_clipID; }
    bool audioRow() const { return m_audioRow; }

private:
    QPointer<TimelineContent> m_content;
    QUuid m_clipID;
    bool m_audioRow;
};

class ContentAccessible : public QAccessibleWidget {
public:
    explicit ContentAccessible(TimelineContent* content)
        : QAccessibleWidget(content, QAccessible::Pane) {}

    ~ContentAccessible() override {
        for (QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    TimelineContent* content() const { return static_cast<TimelineContent*>(widget()); }

    int childCount() const override {
        return int(content()->layout().barsInProductionOrder().size());
    }

    QAccessibleInterface* child(int index) const override {
        const TimelineLayout& l = content()->layout();
        const auto& bars = l.barsInProductionOrder();
        if (index < 0 || index >= bars.size())
            return nullptr;
        const TimelineItem& it = l.items().at(bars.at(index));
        return barInterface(it.clipID, it.audioRow);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* bar = dynamic_cast<const BarAccessible*>(child);
        if (!bar)
            return -1;
        const TimelineLayout& l = content()->layout();
        const auto& bars = l.barsInProductionOrder();
        for (int i = 0; i < bars.size(); ++i) {
            const TimelineItem& it = l.items().at(bars.at(i));
            if (it.clipID == bar->clipID() && it.audioRow == bar->audioRow())
                return i;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = content()->mapFromGlobal(QPoint(x, y));
        const TimelineItem* it = content()->layout().hitTest(QPointF(local), true);
        return it ? barInterface(it->clipID, it->audioRow) : nullptr;
    }

private:
    QAccessibleInterface* barInterface(const QUuid& clipID, bool audioRow) const {
        const Key key{clipID, audioRow};
        const auto found = m_children.constFind(key);
        if (found != m_children.cend()) {
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*found))
                return iface;
        }
        auto* iface = new BarAccessible(content(), clipID, audioRow);
        m_children.insert(key, QAccessible::registerAccessibleInterface(iface));
        prune();
        return iface;
    }

    // Drops the interfaces of bars that are gone, so the cache follows the clip list.
    void prune() const {
        if (m_children.size() < 2 * content()->layout().barsInProductionOrder().size() + 16)
            return;
        for (auto it = m_children.begin(); it != m_children.end();) {
            QAccessibleInterface* iface = QAccessible::accessibleInterface(it.value());
            if (!iface || !iface->isValid()) {
                if (iface)
                    QAccessible::deleteAccessibleInterface(it.value());
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }

    struct Key {
        QUuid clipID;
        bool audioRow;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) {
        return qHashMulti(seed, k.clipID, k.audioRow);
    }
    mutable QHash<Key, QAccessible::Id> m_children;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("TimelineContent") && object && object->isWidgetType())
        if (auto* content = qobject_cast<TimelineContent*>(object))
            return new ContentAccessible(content);
    return nullptr;
}

} // namespace

namespace TimelineAccessibility {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace TimelineAccessibility
