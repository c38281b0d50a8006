/*
 * Asks the desktop's settings portal on the session bus whether motion should be reduced.
 * reduceMotionEnabled() lets the override win and otherwise keeps the first result of
 * askDesktop(), which tries the general appearance setting before the GNOME one.
 */
#include "platform/reduce_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace {

std::optional<bool> g_override;

// Settings.Read answers a variant wrapped in a variant; this unwraps both levels.
std::optional<QVariant> readPortalSetting(const QString& nameSpace, const QString& key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << nameSpace << key;
    // A missing portal must not hold up the window that asked.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    // An error reply, which is also what a timeout produces, counts as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant value = reply.arguments().constFirst();
    for (int depth = 0; depth < 2 && value.canConvert<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

bool askDesktop() {
    if (auto v = readPortalSetting(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("reduced-motion"))) {
        bool ok = false;
        const uint level = v->toUInt(&ok);
        // Any number settles the matter, so 0 means false without a second question. A value that
        // is no number falls through to the older setting.
        if (ok)
            return level == 1;
    }
    // Older desktops only say whether animations are enabled at all.
    if (auto v = readPortalSetting(QStringLiteral("org.gnome.desktop.interface"),
                                   QStringLiteral("enable-animations"))) {
        // The sense is reversed here: animations switched off mean reduced motion. Other types are
        // ignored rather than converted.
        if (v->typeId() == QMetaType::Bool)
            return !v->toBool();
    }
    return false;
}

} // namespace

bool reduceMotionEnabled() {
    if (g_override)
        return *g_override;
    // Runs at the first call without an override, so a test that pins the answer beforehand does
    // not touch the bus.
    static const bool answer = askDesktop();
    return answer;
}

void setReduceMotionOverride(std::optional<bool> value) {
    g_override = value;
}
