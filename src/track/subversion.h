#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace kwelo {

// The sub-version of a stored analysis result: the "key=value" fragments of
// the analyzer's settings plus `extraFragments`, sorted by plain text
// comparison and joined with "|". Entries whose key or value contains "=" or
// "|" would make the text ambiguous and are left out.
QString composeAnalysisSubVersion(const QHash<QString, QString>& extraVersionInfo,
        const QStringList& extraFragments = QStringList());

}  // namespace kwelo
