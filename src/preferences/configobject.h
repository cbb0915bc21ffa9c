#pragma once

#include <QDebug>
#include <QHashFunctions>
#include <QKeySequence>
#include <QMap>
#include <QMetaType>
#include <QMultiHash>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <concepts>
#include <memory>
#include <type_traits>

namespace kwelo {
class RgbColor;
} // namespace kwelo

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

// The text of one setting.
class ConfigValue {
  public:
    ConfigValue() = default;
    ConfigValue(const QString& stValue)
            : value(stValue) {
    }
    ConfigValue(QString&& stValue)
            : value(std::move(stValue)) {
    }
    // Decimal digits.
    explicit ConfigValue(int iValue);
    // 6 significant digits, like printf's %g.
    explicit ConfigValue(double dValue);
    virtual ~ConfigValue() = default;

    ConfigValue(const ConfigValue&) = default;
    ConfigValue(ConfigValue&&) = default;
    ConfigValue& operator=(const ConfigValue&) = default;
    ConfigValue& operator=(ConfigValue&&) = default;

    // Case-insensitive: both texts are compared in upper case.
    friend bool operator==(const ConfigValue& lhs, const ConfigValue& rhs) {
        return lhs.value.toUpper() == rhs.value.toUpper();
    }
    friend bool operator!=(const ConfigValue& lhs, const ConfigValue& rhs) {
        return !(lhs == rhs);
    }

    QString value;
};

inline size_t qHash(const ConfigValue& value, size_t seed = 0) {
    return qHash(value.value.toUpper(), seed);
}

// A key sequence of a keyboard mapping; the text is its portable form.
class ConfigValueKbd : public ConfigValue {
  public:
    ConfigValueKbd() = default;
    explicit ConfigValueKbd(const QKeySequence& keys);

    // Equal key sequences; checked to agree with the text comparison.
    friend bool operator==(const ConfigValueKbd& lhs, const ConfigValueKbd& rhs);
    friend bool operator!=(const ConfigValueKbd& lhs, const ConfigValueKbd& rhs) {
        return !(lhs == rhs);
    }

    QKeySequence m_keys;
};

inline size_t qHash(const ConfigValueKbd& value, size_t seed = 0) {
    return qHash(static_cast<const ConfigValue&>(value), seed);
}

// Typed views of a setting's text. A getter returns the default when the
// text is null (the key is absent) or does not convert.
namespace kwelo::configtext {

QString fromValue(bool value);
QString fromValue(int value);
QString fromValue(unsigned int value);
QString fromValue(double value);
QString fromValue(const QString& value);
// UTF-8; without this a literal would be stored as the bool "1".
QString fromValue(const char* value);
QString fromValue(const kwelo::RgbColor& value);

bool toValue(const QString& text, bool defaultValue);
int toValue(const QString& text, int defaultValue);
unsigned int toValue(const QString& text, unsigned int defaultValue);
// Non-finite numbers ("nan", "inf") count as unparseable.
double toValue(const QString& text, double defaultValue);
QString toValue(const QString& text, const QString& defaultValue);
kwelo::RgbColor toValue(const QString& text, const kwelo::RgbColor& defaultValue);

} // namespace kwelo::configtext

// An ordered store of settings, loaded from a file of groups and entries
// and saved back to it on request:
//
//     [Group]
//     item value
//
// Any thread may use it; the map is guarded by a read-write lock that is
// held only for the map operation itself.
template<class ValueType>
class ConfigObject {
  public:
    // Derives the resource path (command line, build tree, installation)
    // and the settings path (the file's directory).
    explicit ConfigObject(const QString& file);
    ConfigObject(const QString& file, const QString& resourcePath, const QString& settingsPath);
    ~ConfigObject();

    ConfigObject(const ConfigObject&) = delete;
    ConfigObject& operator=(const ConfigObject&) = delete;

    // Inserts or replaces. A key or value with a line break is refused with
    // a warning: it would turn into other entries when the file is read. So
    // is a key whose lines would not read back as its group and its item: a
    // group that is not enclosed in "[" and "]", an empty item, an item with
    // white space in it or one that begins with "[".
    // White space at either end of a value is kept until the store is saved
    // and read again: the file does not keep it (stored files rely on
    // lines being trimmed, so it cannot start to).
    void set(const ConfigKey& key, const ValueType& value);
    // A copy; a null text when the key is absent.
    ValueType get(const ConfigKey& key) const;
    bool exists(const ConfigKey& key) const;
    bool remove(const ConfigKey& key);
    // Null when the key is absent.
    QString getValueString(const ConfigKey& key) const;

    QSet<QString> getGroups();
    // In item order.
    QList<ConfigKey> getKeysWithGroup(const QString& group);

    // The stored text, even when empty; else the UTF-8 default.
    QString getValue(const ConfigKey& key, const char* defaultValue = nullptr) const;

    template<class ResultType>
    ResultType getValue(const ConfigKey& key, const ResultType& defaultValue) const {
        static_assert(!std::is_same_v<ResultType, const char*>);
        // Copy under the lock, convert outside of it.
        return kwelo::configtext::toValue(getValueString(key), defaultValue);
    }

    template<class ValueArg>
    void setValue(const ConfigKey& key, const ValueArg& value)
        requires std::same_as<ValueType, ConfigValue>
    {
        set(key, ConfigValue(kwelo::configtext::fromValue(value)));
    }

    // Writes the file through "<file>.tmp", which then replaces the file in
    // one rename. False (with a warning) when anything fails; the old file
    // then stays as it was.
    bool save()
        requires std::same_as<ValueType, ConfigValue>;

    // Every key bound to each value (keyboard mappings: key sequence to
    // controls).
    QMultiHash<ValueType, ConfigKey> transpose() const;

    // Always ends in "/".
    QString resourcePath() const {
        return m_resourcePath;
    }
    // The directory of the file; empty without a file.
    QString settingsPath() const {
        return m_settingsPath;
    }

  private:
    bool parse();
    bool moveUnreadableFileAside(const QString& path);

    QMap<ConfigKey, ValueType> m_values;
    mutable QReadWriteLock m_valuesLock;
    QString m_filename;
    QString m_resourcePath;
    QString m_settingsPath;
    // Serialises saves: they share one temporary file.
    QMutex m_saveMutex;
    // The file exists but could not be read; it is moved aside before it
    // would be overwritten by what little this store holds.
    bool m_fileUnreadable = false;
};

extern template class ConfigObject<ConfigValue>;
extern template class ConfigObject<ConfigValueKbd>;

using UserSettings = ConfigObject<ConfigValue>;
using UserSettingsPointer = std::shared_ptr<UserSettings>;

namespace kwelo {

// Where the resources are, from the command line, a build tree's
// "CMakeCache.txt" beside the executable or an installation's
// "<exe>/../share/kwelo". Empty (with the message to show in
// errorMessage) when none is found.
QString findResourcePath(const QString& cmdlineResourcePath,
        const QString& executableDir,
        QString* errorMessage);

} // namespace kwelo

// Logs the message, shows it as a critical error and quits the application
// once the user has closed the dialog. Returns at once.
void reportCriticalErrorAndQuit(const QString& message);
