#include "preferences/configobject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/assert.h"
#include "util/cmdlineargs.h"
#include "util/color/rgbcolor.h"
#include "util/criticalerror.h"
#include "util/logger.h"
#include "util/realtime.h"

namespace {

const kwelo::Logger kLogger("ConfigObject");

// Suffix of the file that a save writes before it replaces the settings file.
const QString kTempFilenameExtension = QStringLiteral(".tmp");
// Suffix of a settings file that could not be read, kept for the user.
const QString kUnreadableFilenameExtension = QStringLiteral(".unreadable");
// Looked for beside the executable when it runs from a build tree.
const QString kCMakeCacheFile = QStringLiteral("CMakeCache.txt");
const QLatin1String kSourceDirLinePrefix("kwelo_SOURCE_DIR:STATIC=");

bool hasLineBreak(const QString& text) {
    return text.contains(QChar('\n')) || text.contains(QChar('\r'));
}

bool isGroupHeader(const QString& line) {
    return line.startsWith(QChar('[')) && line.endsWith(QChar(']'));
}

// An entry line is split at its first white space: an item with white
// space in it, or none at all, would read back as another item.
bool isReadableItem(const QString& item) {
    return !item.isEmpty() &&
            std::none_of(item.cbegin(), item.cend(), [](QChar c) { return c.isSpace(); });
}

// Whether the lines that a save writes for the key read back as that key:
// the group line must be a header, and an entry line must never be one.
// An item that begins with "[" is refused whatever its value (its line is
// a header as soon as the value ends with "]"); any other item begins its
// line with something else.
bool readsBackAsItself(const ConfigKey& key) {
    return isGroupHeader(key.group) && isReadableItem(key.item) &&
            !key.item.startsWith(QChar('['));
}

// A present value has a non-null text, so that "present but empty" and
// "absent" stay apart.
QString presentText(const QString& text) {
    if (text.isNull()) {
        return QString(QLatin1String(""));
    }
    return text;
}

QString computeSettingsPath(const QString& filename) {
    if (filename.isEmpty()) {
        return QString();
    }
    return QFileInfo(filename).absoluteDir().absolutePath();
}

QString computeResourcePathImpl() {
    QString errorMessage;
    QString path = kwelo::findResourcePath(CmdlineArgs::Instance().getResourcePath(),
            QCoreApplication::applicationDirPath(),
            &errorMessage);
    if (!errorMessage.isEmpty()) {
        reportCriticalErrorAndQuit(errorMessage);
    }
    if (!path.endsWith(QChar('/'))) {
        path.append(QChar('/'));
    }
    kLogger.debug() << "Loading resources from " << path;
    return path;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a finished rename durable; best effort.
void syncDirectory(const QString& dirPath) {
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

template<class ValueType>
ValueType valueFromFileText(const QString& text);

template<>
ConfigValue valueFromFileText(const QString& text) {
    return ConfigValue(presentText(text));
}

template<>
ConfigValueKbd valueFromFileText(const QString& text) {
    return ConfigValueKbd(QKeySequence(text, QKeySequence::NativeText));
}

} // namespace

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

ConfigValue::ConfigValue(int iValue)
        : value(QString::number(iValue)) {
}

ConfigValue::ConfigValue(double dValue)
        : value(kwelo::configtext::fromValue(dValue)) {
}

ConfigValueKbd::ConfigValueKbd(const QKeySequence& keys)
        : ConfigValue(keys.toString(QKeySequence::PortableText)),
          m_keys(keys) {
}

bool operator==(const ConfigValueKbd& lhs, const ConfigValueKbd& rhs) {
    const bool keysEqual = lhs.m_keys == rhs.m_keys;
    DEBUG_ASSERT((lhs.m_keys == rhs.m_keys) ==
            (static_cast<const ConfigValue&>(lhs) == static_cast<const ConfigValue&>(rhs)));
    return keysEqual;
}

namespace kwelo::configtext {

QString fromValue(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString fromValue(int value) {
    return QString::number(value);
}

QString fromValue(unsigned int value) {
    return QString::number(value);
}

QString fromValue(double value) {
    // printf's "%g" in the C locale, whatever the process locale is (the
    // toolkit's own 'g' format rounds ties differently).
    char buffer[32];
    const auto result =
            std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    DEBUG_ASSERT(result.ec == std::errc());
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString fromValue(const QString& value) {
    return presentText(value);
}

QString fromValue(const char* value) {
    return presentText(QString::fromUtf8(value));
}

bool toValue(const QString& text, bool defaultValue) {
    if (text.isNull()) {
        return defaultValue;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number != 0 : defaultValue;
}

int toValue(const QString& text, int defaultValue) {
    if (text.isNull()) {
        return defaultValue;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : defaultValue;
}

unsigned int toValue(const QString& text, unsigned int defaultValue) {
    if (text.isNull() || text.trimmed().startsWith(QChar('-'))) {
        return defaultValue;
    }
    bool ok = false;
    const unsigned int number = text.toUInt(&ok, 10);
    return ok ? number : defaultValue;
}

double toValue(const QString& text, double defaultValue) {
    if (text.isNull()) {
        return defaultValue;
    }
    bool ok = false;
    const double number = text.toDouble(&ok);
    // A damaged file must not start a gain at NaN or infinity.
    return ok && std::isfinite(number) ? number : defaultValue;
}

QString toValue(const QString& text, const QString& defaultValue) {
    return text.isNull() ? defaultValue : text;
}

QString fromValue(const kwelo::RgbColor& value) {
    return value.toQString();
}

kwelo::RgbColor toValue(const QString& text, const kwelo::RgbColor& defaultValue) {
    if (text.isNull()) {
        return defaultValue;
    }
    // Alpha is dropped.
    return kwelo::RgbColor::fromQString(text).value_or(defaultValue);
}

} // namespace kwelo::configtext

namespace kwelo {

QString findResourcePath(const QString& cmdlineResourcePath,
        const QString& executableDir,
        QString* errorMessage) {
    QString resourcePath = cmdlineResourcePath;
    if (resourcePath.isEmpty()) {
        QDir dir(executableDir);
        if (dir.absolutePath().endsWith(QLatin1String(".app/Contents/MacOS"))) {
            dir.cdUp();
            dir.cdUp();
            dir.cdUp();
        }
        QFile cacheFile(dir.filePath(kCMakeCacheFile));
        if (cacheFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // Running from a build tree: the resources are in the sources.
            QTextStream in(&cacheFile);
            while (!in.atEnd()) {
                const QString line = in.readLine();
                if (line.startsWith(kSourceDirLinePrefix)) {
                    resourcePath = line.mid(kSourceDirLinePrefix.size()) + QStringLiteral("/res");
                    break;
                }
            }
            if (!resourcePath.isEmpty() && !QDir(resourcePath).exists()) {
                *errorMessage = QStringLiteral("Resource path listed in ") + kCMakeCacheFile +
                        QStringLiteral(
                                " does not exist. Did you move the build directory? Hint: "
                                "Set an alternative resource path with '--resource-path "
                                "<path>'.");
            }
        } else {
            const QDir installed(QDir(executableDir).filePath(QStringLiteral("../share/kwelo")));
            if (installed.exists()) {
                resourcePath = installed.absolutePath();
            }
        }
    }
    if (resourcePath.isEmpty() && errorMessage->isEmpty()) {
        *errorMessage = QStringLiteral(
                "qResourcePath is empty, this should not happen -- did our developers "
                "forget to define __UNIX__, __WINDOWS__ or __APPLE__??");
    }
    if (!resourcePath.isEmpty() && !resourcePath.endsWith(QChar('/'))) {
        resourcePath.append(QChar('/'));
    }
    return resourcePath;
}

} // namespace kwelo

template<class ValueType>
ConfigObject<ValueType>::ConfigObject(const QString& file)
        : m_filename(file),
          m_resourcePath(computeResourcePathImpl()),
          m_settingsPath(computeSettingsPath(file)) {
    if (!file.isEmpty()) {
        parse();
    }
}

template<class ValueType>
ConfigObject<ValueType>::ConfigObject(
        const QString& file, const QString& resourcePath, const QString& settingsPath)
        : m_filename(file),
          m_resourcePath(resourcePath),
          m_settingsPath(settingsPath) {
    if (!file.isEmpty()) {
        parse();
    }
}

template<class ValueType>
ConfigObject<ValueType>::~ConfigObject() = default;

template<class ValueType>
bool ConfigObject<ValueType>::parse() {
    QFile configfile(m_filename);
    if (m_filename.isEmpty() || !configfile.open(QIODevice::ReadOnly)) {
        kLogger.debug() << "ConfigObject: Could not read" << m_filename;
        // A link to nothing is not unreadable: saving creates its target.
        if (!m_filename.isEmpty() && QFileInfo::exists(m_filename)) {
            m_fileUnreadable = true;
        }
        return false;
    }
    QTextStream text(&configfile);
    DEBUG_ASSERT(text.encoding() == QStringConverter::Utf8);

    int group = 0;
    QString groupStr;
    while (!text.atEnd()) {
        const QString line = text.readLine().trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(QChar('[')) && line.endsWith(QChar(']'))) {
            ++group;
            groupStr = line;
            continue;
        }
        if (group == 0) {
            continue;
        }
        qsizetype split = 0;
        while (split < line.size() && !line.at(split).isSpace()) {
            ++split;
        }
        const QString item = line.left(split);
        const QString value = line.mid(split).trimmed();
        ValueType configValue = valueFromFileText<ValueType>(value);
        const QWriteLocker lock(&m_valuesLock);
        m_values.insert(ConfigKey(groupStr, item), std::move(configValue));
    }
    if (configfile.error() != QFileDevice::NoError) {
        // A file that breaks off while it is read is not replaced by what
        // was read of it.
        kLogger.warning() << "Error while reading configuration file:" << m_filename
                          << configfile.errorString();
        m_fileUnreadable = true;
    }
    configfile.close();
    return true;
}

template<class ValueType>
void ConfigObject<ValueType>::set(const ConfigKey& key, const ValueType& value) {
    if (hasLineBreak(key.group) || hasLineBreak(key.item) || hasLineBreak(value.value)) {
        // Values are never logged: some settings are secrets.
        // Quoted, so that the line break shows as an escape.
        kLogger.warning() << "Refusing to store a setting with a line break in its key or value:"
                          << key.group << key.item;
        return;
    }
    if (!readsBackAsItself(key)) {
        // Its line would read back as a group header, or its group's as an
        // entry: the entries after it would move into another group.
        kLogger.warning() << "Refusing to store a setting whose key would not read back as a "
                             "group and an item:"
                          << key.group << key.item;
        return;
    }
    ValueType stored = value;
    stored.value = presentText(value.value);
    const QWriteLocker lock(&m_valuesLock);
    m_values.insert(key, std::move(stored));
}

template<class ValueType>
ValueType ConfigObject<ValueType>::get(const ConfigKey& key) const {
    const QReadLocker lock(&m_valuesLock);
    return m_values.value(key, ValueType());
}

template<class ValueType>
bool ConfigObject<ValueType>::exists(const ConfigKey& key) const {
    const QReadLocker lock(&m_valuesLock);
    return m_values.contains(key);
}

template<class ValueType>
bool ConfigObject<ValueType>::remove(const ConfigKey& key) {
    const QWriteLocker lock(&m_valuesLock);
    return m_values.remove(key) > 0;
}

template<class ValueType>
QString ConfigObject<ValueType>::getValueString(const ConfigKey& key) const {
    const QReadLocker lock(&m_valuesLock);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return QString();
    }
    return it->value;
}

template<class ValueType>
QSet<QString> ConfigObject<ValueType>::getGroups() {
    const QWriteLocker lock(&m_valuesLock);
    QSet<QString> groups;
    for (auto it = m_values.constKeyValueBegin(); it != m_values.constKeyValueEnd(); ++it) {
        groups.insert(it->first.group);
    }
    return groups;
}

template<class ValueType>
QList<ConfigKey> ConfigObject<ValueType>::getKeysWithGroup(const QString& group) {
    const QWriteLocker lock(&m_valuesLock);
    QList<ConfigKey> keys;
    // Keys are ordered by group first: the group's keys are one run.
    for (auto it = m_values.lowerBound(ConfigKey(group, QString()));
            it != m_values.constEnd() && it.key().group == group;
            ++it) {
        keys.append(it.key());
    }
    return keys;
}

template<class ValueType>
QString ConfigObject<ValueType>::getValue(const ConfigKey& key, const char* defaultValue) const {
    const QString text = getValueString(key);
    if (text.isNull()) {
        return QString::fromUtf8(defaultValue);
    }
    return text;
}

template<class ValueType>
QMultiHash<ValueType, ConfigKey> ConfigObject<ValueType>::transpose() const {
    const QReadLocker lock(&m_valuesLock);
    QMultiHash<ValueType, ConfigKey> transposed;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        transposed.insert(it.value(), it.key());
    }
    return transposed;
}

template<class ValueType>
bool ConfigObject<ValueType>::moveUnreadableFileAside(const QString& path) {
    QString aside = path + kUnreadableFilenameExtension;
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = path + kUnreadableFilenameExtension + QChar('-') + QString::number(n);
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        const int error = errno;
        kLogger.warning() << "Could not move the unreadable config file" << path << "aside:"
                          << errnoText(error);
        return false;
    }
    kLogger.warning() << "The config file" << path
                      << "could not be read and was moved aside to" << aside;
    m_fileUnreadable = false;
    return true;
}

template<class ValueType>
bool ConfigObject<ValueType>::save()
    requires std::same_as<ValueType, ConfigValue>
{
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    const QMutexLocker saveLock(&m_saveMutex);
    const QReadLocker lock(&m_valuesLock);

    // A settings file that is a link keeps the link: its target is replaced.
    QString targetName = m_filename;
    const QFileInfo targetInfo(m_filename);
    if (targetInfo.isSymLink()) {
        targetName = targetInfo.symLinkTarget();
    }
    const QString tmpName = targetName + kTempFilenameExtension;

    QDir tmpDir = QFileInfo(tmpName).absoluteDir();
    if (!tmpDir.exists()) {
        tmpDir.mkpath(QStringLiteral("."));
    }

    if (m_fileUnreadable && !moveUnreadableFileAside(targetName)) {
        return false;
    }

    // A file left by an interrupted save is ours; the new one is created
    // exclusively so that nothing else at that name is written through.
    const QFileInfo tmpInfo(tmpName);
    if (tmpInfo.isSymLink() || (tmpInfo.exists() && !tmpInfo.isDir())) {
        QFile::remove(tmpName);
    }
    QFile tmpFile(tmpName);
    if (!tmpFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
        kLogger.warning() << "Could not write config file: " << tmpName;
        return false;
    }

    QTextStream stream(&tmpFile);
    DEBUG_ASSERT(stream.encoding() == QStringConverter::Utf8);

    QString group;
    qint64 minSize = 0;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (it.key().group != group) {
            group = it.key().group;
            stream << "\n" << group << "\n";
            minSize += group.size() + 2;
        }
        stream << it.key().item << " " << it.value().value << "\n";
        minSize += it.key().item.size() + it.value().value.size() + 1;
    }
    stream.flush();

    const qint64 position = stream.pos();
    if (stream.status() != QTextStream::Ok || position < minSize ||
            QFileInfo(tmpName).size() != position) {
        kLogger.warning() << "Error while writing configuration file: " << tmpName;
        return false;
    }
    if (!tmpFile.flush() || ::fsync(tmpFile.handle()) != 0) {
        kLogger.warning() << "Error while writing configuration file: " << tmpName << ": "
                          << tmpFile.errorString();
        return false;
    }
    tmpFile.close();
    if (tmpFile.error() != QFile::NoError) {
        kLogger.warning() << "Error while writing configuration file: " << tmpName << ": "
                          << tmpFile.errorString();
        return false;
    }

    // One rename replaces the old file: there is never a moment without it.
    if (::rename(QFile::encodeName(tmpName).constData(),
                QFile::encodeName(targetName).constData()) != 0) {
        const int error = errno;
        kLogger.warning() << "Could not rename tmp file to config file: " << tmpName << ": "
                          << errnoText(error);
        return false;
    }
    syncDirectory(QFileInfo(targetName).absolutePath());
    return true;
}

template class ConfigObject<ConfigValue>;
template class ConfigObject<ConfigValueKbd>;

void reportCriticalErrorAndQuit(const QString& message) {
    kLogger.critical().noquote() << message;
    kwelo::presentCriticalErrorAndQuit(message);
}
