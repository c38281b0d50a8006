/*
 * Looks texts up in one embedded table and fills in their placeholders. Both forms of L() share
 * the same lookup; the one with values hands the text it found to fillFormat(), which walks it
 * once from left to right and takes the next value at each conversion.
 */
#include "platform/localization.h"

#include <QLocale>
#include <QTranslator>

namespace {

const QTranslator& table() {
    // Loaded once; QTranslator lookups are read-only afterwards.
    static const QTranslator* translator = [] {
        // Kept until the process ends. The result of load() is ignored because an empty table
        // finds nothing, and L() then returns the key.
        auto* t = new QTranslator;
        (void)t->load(QStringLiteral(":/i18n/quenlark_en.qm"));
        return t;
    }();
    return *translator;
}

} // namespace

QString L(const QString& key, const char* comment) {
    const QByteArray utf8 = key.toUtf8();
    const QString found = table().translate("Quenlark", utf8.constData(), comment && *comment ? comment : nullptr);
    return found.isEmpty() ? key : found;
}

QString L(const QString& key, const QVariantList& values, const char* comment) {
    return fillFormat(L(key, comment), values);
}

QString fillFormat(const QString& format, const QVariantList& values) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0;
    // When the values run out, an invalid QVariant stands in: "%@" becomes empty text and the
    // integer forms become 0.
    auto take = [&]() -> QVariant { return next < values.size() ? values.at(next++) : QVariant(); };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        // Inserted text is not scanned again: "%@" filled with "50%d" gives "50%d" and takes no
        // second value.
        const QStringView rest = QStringView(format).mid(i + 1);
        if (rest.startsWith(u'%')) {
            out += u'%';
            i += 1;
        } else if (rest.startsWith(u'@')) {
            out += take().toString();
            i += 1;
        } else if (rest.startsWith(u"lld")) {
            out += locale.toString(take().toLongLong());
            i += 3;
        } else if (rest.startsWith(u"ld")) {
            out += locale.toString(take().toLongLong());
            i += 2;
        } else if (rest.startsWith(u'd')) {
            out += locale.toString(take().toLongLong());
            i += 1;
        } else {
            out += c; // not a conversion we fill: keep it as written
        }
    }
    return out;
}
