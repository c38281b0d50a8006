/*
 * Installs both filter rules in one call, replacing the rules an earlier call set.
 */
#include "platform/logging.h"

#include <QLoggingCategory>

void quietDiagnostics() {
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenlark.Quenlark.*.debug=false\n"
                                                    "org.quenlark.Quenlark.*.info=false"));
}
