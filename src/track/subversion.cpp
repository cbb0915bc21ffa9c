#include "track/subversion.h"

#include <QDebug>

namespace kwelo {

QString composeAnalysisSubVersion(
        const QHash<QString, QString>& extraVersionInfo, const QStringList& extraFragments) {
    const QString kSeparator = QStringLiteral("|");
    const QString kAssignment = QStringLiteral("=");
    QStringList fragments = extraFragments;
    for (auto it = extraVersionInfo.constBegin(); it != extraVersionInfo.constEnd(); ++it) {
        if (it.key().contains(kAssignment) || it.key().contains(kSeparator) ||
                it.value().contains(kAssignment) || it.value().contains(kSeparator)) {
            qDebug() << "ERROR: Your analyzer key/value contains invalid characters:" << it.key()
                     << ":" << it.value() << "Skipping.";
            continue;
        }
        fragments << QStringLiteral("%1%2%3").arg(it.key(), kAssignment, it.value());
    }
    fragments.sort(Qt::CaseSensitive);
    return fragments.join(kSeparator);
}

}  // namespace kwelo
