#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <functional>

namespace kwelo {

// An integer row id of the library database. Valid from 0 on; the default
// is the invalid id -1.
class DbId {
  public:
    using value_type = int;

    static constexpr value_type kInvalidValue = -1;

    constexpr DbId() = default;
    constexpr explicit DbId(value_type value) :
            m_value(value) {
    }
    // Invalid for a null, non-integral or negative value.
    static DbId fromVariant(const QVariant& variant);

    constexpr bool isValid() const {
        return m_value >= 0;
    }
    constexpr value_type value() const {
        return m_value;
    }
    QVariant toVariant() const {
        return QVariant(m_value);
    }
    QString toString() const {
        return QString::number(m_value);
    }

    friend constexpr bool operator==(const DbId& lhs, const DbId& rhs) {
        return lhs.m_value == rhs.m_value;
    }
    friend constexpr bool operator!=(const DbId& lhs, const DbId& rhs) {
        return lhs.m_value != rhs.m_value;
    }
    friend constexpr bool operator<(const DbId& lhs, const DbId& rhs) {
        return lhs.m_value < rhs.m_value;
    }

    // The hash of an id is its value.
    struct hash_fun {
        std::size_t operator()(const DbId& id) const {
            return static_cast<std::size_t>(id.m_value);
        }
    };

  private:
    value_type m_value = kInvalidValue;
};

inline size_t qHash(const DbId& id, size_t seed = 0) {
    return ::qHash(id.value(), seed);
}

inline QDebug operator<<(QDebug dbg, const DbId& id) {
    return dbg << id.value();
}

inline DbId DbId::fromVariant(const QVariant& variant) {
    bool ok = false;
    const int value = variant.toInt(&ok);
    return (ok && value >= 0) ? DbId(value) : DbId();
}

}  // namespace kwelo

using kwelo::DbId;

Q_DECLARE_METATYPE(kwelo::DbId)
