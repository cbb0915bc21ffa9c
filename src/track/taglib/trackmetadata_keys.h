#pragma once

#include <taglib/tstringlist.h>

#include <QString>
#include <initializer_list>

#include "track/taglib/trackmetadata_common.h"

// Key lookups shared by the containers whose tags are maps of texts.
namespace kwelo::taglib {

// Looks the key up exactly; when present, stores the first non-empty value
// (the empty text when all are empty) and reports success.
template <typename Map, typename ToStringList>
bool readKey(const Map& map, const char* key, QString* pValue, ToStringList toStringList) {
    const auto it = map.find(key);
    if (it == map.end()) {
        return false;
    }
    const QString value = toQString(firstNonEmptyStringListItem(toStringList(it->second)));
    // A present key yields a non-null text even when its value is empty.
    *pValue = value.isNull() ? QLatin1String("") : value;
    return true;
}

// The first of the keys that reads.
template <typename Map, typename ToStringList>
bool readFirstKey(const Map& map,
        std::initializer_list<const char*> keys,
        QString* pValue,
        ToStringList toStringList) {
    for (const char* key : keys) {
        if (readKey(map, key, pValue, toStringList)) {
            return true;
        }
    }
    return false;
}

// Assigns what was read, or with reset the null text.
inline void assignReadOrReset(QString* pField, bool read, const QString& value, bool reset) {
    if (read) {
        *pField = value;
    } else if (reset) {
        *pField = QString();
    }
}

} // namespace kwelo::taglib
