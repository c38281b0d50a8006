#pragma once
// User-visible texts: the English text is the key into the embedded string table.
// A key the table lacks comes back unchanged. Safe to call from any thread.
#include <QString>
#include <QVariantList>

QString L(const QString& key, const char* comment = "");

// Looks the format up like L() and fills it printf-style in the current locale:
// "%@" takes a string, "%d", "%ld", "%lld" an integer (no group separators), "%%" a percent sign.
QString L(const QString& key, const QVariantList& values, const char* comment);

// The filling step alone, for tests and for texts that are already localized.
QString fillFormat(const QString& format, const QVariantList& values);
