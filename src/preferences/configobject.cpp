#include "preferences/configobject.h"

// static
ConfigKey ConfigKey::parseCommaSeparated(const QString& key) {
    const qsizetype comma = key.indexOf(QChar(','));
    if (comma < 0) {
        return ConfigKey(key, key);
    }
    return ConfigKey(key.left(comma), key.mid(comma + 1));
}

QDebug operator<<(QDebug dbg, const ConfigKey& key) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace().noquote() << key.group << ',' << key.item;
    return dbg;
}
