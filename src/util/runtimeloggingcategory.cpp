#include "util/runtimeloggingcategory.h"

#include <QRegularExpression>

// static
QString RuntimeLoggingCategory::removeInvalidCharsFromCategory(QString categoryName) {
    static const QRegularExpression kInvalidChars(QStringLiteral("[^a-zA-Z0-9]"));
    return categoryName.remove(kInvalidChars);
}
