#pragma once

#include <QDebug>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>

// A setting or a control is named by a bracketed group and an item, e.g.
// ("[Master]", "volume").
class ConfigKey final {
  public:
    ConfigKey() = default;
    ConfigKey(const QString& g, const QString& i)
            : group(g),
              item(i) {
    }
    ConfigKey(QString&& g, QString&& i)
            : group(std::move(g)),
              item(std::move(i)) {
    }

    // "group,item"; the first comma splits, later commas stay in the item.
    // Without a comma both parts are the whole text.
    static ConfigKey parseCommaSeparated(const QString& key);

    // Both parts must be non-empty.
    bool isValid() const {
        return !group.isEmpty() && !item.isEmpty();
    }
    bool isEmpty() const {
        return group.isEmpty() && item.isEmpty();
    }

    friend bool operator==(const ConfigKey& lhs, const ConfigKey& rhs) {
        return lhs.group == rhs.group && lhs.item == rhs.item;
    }
    friend bool operator!=(const ConfigKey& lhs, const ConfigKey& rhs) {
        return !(lhs == rhs);
    }
    // By group, then item; case-sensitive UTF-16 code-unit order.
    friend bool operator<(const ConfigKey& lhs, const ConfigKey& rhs) {
        const int groupOrder = QString::compare(lhs.group, rhs.group, Qt::CaseSensitive);
        if (groupOrder != 0) {
            return groupOrder < 0;
        }
        return QString::compare(lhs.item, rhs.item, Qt::CaseSensitive) < 0;
    }

    QString group;
    QString item;
};
Q_DECLARE_METATYPE(ConfigKey)

inline size_t qHash(const ConfigKey& key, size_t seed = 0) {
    return qHash(key.group, seed) ^ qHash(key.item, seed);
}

QDebug operator<<(QDebug dbg, const ConfigKey& key);
