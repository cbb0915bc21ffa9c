#include "library/trackschema.h"

namespace kwelo::trackschema {

QString tableForColumn(const QString& columnName) {
    if (columnName == TRACKLOCATIONSTABLE_FSDELETED ||
            columnName == TRACKLOCATIONSTABLE_LOCATION ||
            columnName == TRACKLOCATIONSTABLE_DIRECTORY) {
        return QStringLiteral("track_locations");
    }
    return QStringLiteral("library");
}

} // namespace kwelo::trackschema
