#include "util/db/dbconnection.h"

#include <sqlite3.h>

#include <QByteArrayView>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <QVariant>
#include <cstring>

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DbConnection");

using Utf16Buffer = QVarLengthArray<char16_t, 256>;

// The code unit's latin-low form; see makeStringLatinLow.
inline char16_t foldLatinLow(char16_t unit) {
    if (unit < 0x80) {
        // No ASCII character has a decomposition.
        if (unit >= u'A' && unit <= u'Z') {
            return unit + (u'a' - u'A');
        }
        return unit;
    }
    QChar c(unit);
    if (c.decompositionTag() != QChar::NoDecomposition) {
        const QString decomposition = c.decomposition();
        if (!decomposition.isEmpty() && !decomposition.at(0).isSpace()) {
            c = decomposition.at(0);
        }
    }
    if (c.isUpper()) {
        c = c.toLower();
    }
    return c.unicode();
}

inline void foldLatinLow(char16_t* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = foldLatinLow(data[i]);
    }
}

// Decodes UTF-8 into the buffer, with the latin-low form when kFold, folding
// the ASCII prefix while copying it. Malformed bytes become U+FFFD and a
// byte order mark is kept, as QString::fromUtf8 does.
template<bool kFold>
void decodeUtf8(QByteArrayView text, Utf16Buffer* pOut) {
    const qsizetype length = text.size();
    pOut->resize(length);
    char16_t* const out = pOut->data();
    qsizetype ascii = 0;
    while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) {
        const auto unit = static_cast<char16_t>(text[ascii]);
        out[ascii] = kFold ? foldLatinLow(unit) : unit;
        ++ascii;
    }
    if (ascii == length) {
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QByteArrayView rest = text.sliced(ascii);
    pOut->resize(ascii + decoder.requiredSpace(rest.size()));
    QChar* const begin = reinterpret_cast<QChar*>(pOut->data());
    QChar* const end = decoder.appendToBuffer(begin + ascii, rest);
    pOut->resize(end - begin);
    if (kFold) {
        foldLatinLow(pOut->data() + ascii, pOut->size() - ascii);
    }
}

int lexicographicalCollationFunc(
        void* pArg, int len1, const void* data1, int len2, const void* data2) {
    const auto* pCollator = static_cast<const QCollator*>(pArg);
    // SQLite passes byte lengths of UTF-16 texts in native byte order.
    const QStringView string1(static_cast<const QChar*>(data1), len1 / 2);
    const QStringView string2(static_cast<const QChar*>(data2), len2 / 2);
    return pCollator->compare(string1, string2);
}

// The same for a UTF-8 database, which would otherwise have SQLite convert
// both texts on the heap for every comparison.
int lexicographicalCollationFuncUtf8(
        void* pArg, int len1, const void* data1, int len2, const void* data2) {
    Utf16Buffer string1;
    decodeUtf8<false>(QByteArrayView(static_cast<const char*>(data1), len1), &string1);
    Utf16Buffer string2;
    decodeUtf8<false>(QByteArrayView(static_cast<const char*>(data2), len2), &string2);
    const auto* pCollator = static_cast<const QCollator*>(pArg);
    return pCollator->compare(QStringView(string1.constData(), string1.size()),
            QStringView(string2.constData(), string2.size()));
}

// like(pattern, value [, escape]): what SQLite calls for "value LIKE pattern".
void likeFunction(sqlite3_context* context, int aArgc, sqlite3_value** aArgv) {
    VERIFY_OR_DEBUG_ASSERT(aArgc == 2 || aArgc == 3) {
        return;
    }
    if (sqlite3_value_type(aArgv[0]) == SQLITE_NULL ||
            sqlite3_value_type(aArgv[1]) == SQLITE_NULL) {
        return; // NULL
    }
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(aArgv[0]));
    const auto* string = reinterpret_cast<const char*>(sqlite3_value_text(aArgv[1]));
    if (!pattern || !string) {
        return; // out of memory
    }
    char16_t esc = 0;
    if (aArgc == 3 && sqlite3_value_type(aArgv[2]) != SQLITE_NULL) {
        const auto* escape = reinterpret_cast<const char*>(sqlite3_value_text(aArgv[2]));
        if (escape && *escape) {
            // Used as given, not folded.
            esc = QString::fromUtf8(escape).front().unicode();
        }
    }
    Utf16Buffer patternUtf16;
    decodeUtf8<true>(QByteArrayView(pattern, std::strlen(pattern)), &patternUtf16);
    Utf16Buffer stringUtf16;
    decodeUtf8<true>(QByteArrayView(string, std::strlen(string)), &stringUtf16);
    const bool match = DbConnection::likeMatchFolded(
            QStringView(patternUtf16.constData(), patternUtf16.size()),
            QStringView(stringUtf16.constData(), stringUtf16.size()),
            esc);
    sqlite3_result_int(context, match ? 1 : 0);
}

} // namespace

DbConnection::DbConnection(const Params& params, const QString& connectionName)
        : m_sqlDatabase(QSqlDatabase::addDatabase(params.type, connectionName)) {
    kLogger.info() << "Available drivers for database connections:" << QSqlDatabase::drivers();
    m_sqlDatabase.setConnectOptions(params.connectOptions);
    m_sqlDatabase.setHostName(params.hostName);
    m_sqlDatabase.setDatabaseName(params.filePath);
    m_sqlDatabase.setUserName(params.userName);
    m_sqlDatabase.setPassword(params.password);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

DbConnection::DbConnection(const DbConnection& prototype, const QString& connectionName) {
    DEBUG_ASSERT(!prototype.m_sqlDatabase.isOpen());
    m_sqlDatabase = QSqlDatabase::cloneDatabase(prototype.m_sqlDatabase, connectionName);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

DbConnection::~DbConnection() {
    close();
    const QString connectionName = m_sqlDatabase.connectionName();
    DEBUG_ASSERT(QSqlDatabase::contains(connectionName));
    DEBUG_ASSERT(!m_sqlDatabase.isOpen());
    m_sqlDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

bool DbConnection::open() {
    if (Logging::debugEnabled()) {
        kLogger.debug() << "Opening database connection" << *this;
    }
    if (!m_sqlDatabase.open()) {
        kLogger.warning() << "Failed to open database connection" << *this
                          << m_sqlDatabase.lastError();
        return false;
    }
    if (!initDatabase()) {
        kLogger.warning() << "Failed to initialize database connection" << *this;
        m_sqlDatabase.close();
        return false;
    }
    return true;
}

bool DbConnection::initDatabase() {
    DEBUG_ASSERT(m_sqlDatabase.isOpen());
    const QVariant v = m_sqlDatabase.driver()->handle();
    VERIFY_OR_DEBUG_ASSERT(v.isValid()) {
        kLogger.warning() << "Driver handle is invalid";
        return false;
    }
    if (qstrcmp(v.typeName(), "sqlite3*") != 0) {
        kLogger.warning() << "Unsupported database driver:" << v.typeName();
        return false;
    }
    const int rc = sqlite3_initialize();
    VERIFY_OR_DEBUG_ASSERT(rc == SQLITE_OK) {
        kLogger.warning() << "sqlite3_initialize failed with the code: " << rc;
    }
    sqlite3* handle = *static_cast<sqlite3* const*>(v.constData());
    VERIFY_OR_DEBUG_ASSERT(handle != nullptr) {
        kLogger.warning() << "SQLite3 handle is invalid";
        return false;
    }
    int result = sqlite3_create_collation(handle,
            kLexicographicalCollationFunc,
            SQLITE_UTF16,
            &m_collator,
            lexicographicalCollationFunc);
    VERIFY_OR_DEBUG_ASSERT(result == SQLITE_OK) {
        kLogger.warning() << "Failed to install locale-aware lexicographical collation "
                             "function for SQLite3:"
                          << result;
    }
    // SQLite picks the variant that matches the database's encoding.
    result = sqlite3_create_collation(handle,
            kLexicographicalCollationFunc,
            SQLITE_UTF8,
            &m_collator,
            lexicographicalCollationFuncUtf8);
    VERIFY_OR_DEBUG_ASSERT(result == SQLITE_OK) {
        kLogger.warning() << "Failed to install locale-aware lexicographical collation "
                             "function for SQLite3:"
                          << result;
    }
    result = sqlite3_create_function(handle,
            "like",
            2,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC,
            nullptr,
            likeFunction,
            nullptr,
            nullptr);
    VERIFY_OR_DEBUG_ASSERT(result == SQLITE_OK) {
        kLogger.warning() << "Failed to install custom 2-arg LIKE function for SQLite3:"
                          << result;
    }
    result = sqlite3_create_function(handle,
            "like",
            3,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC,
            nullptr,
            likeFunction,
            nullptr,
            nullptr);
    VERIFY_OR_DEBUG_ASSERT(result == SQLITE_OK) {
        kLogger.warning() << "Failed to install custom 3-arg LIKE function for SQLite3:"
                          << result;
    }
    return true;
}

void DbConnection::close() {
    if (!m_sqlDatabase.isOpen()) {
        return;
    }
    // Only a transaction that someone forgot can be rolled back here.
    VERIFY_OR_DEBUG_ASSERT(!m_sqlDatabase.rollback()) {
        kLogger.warning() << "Rolled back open transaction before closing database connection:"
                          << *this;
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "Closing database connection:" << *this;
    }
    m_sqlDatabase.close();
}

// static
QString DbConnection::collateLexicographically(const QString& orderByQuery) {
    return orderByQuery + QStringLiteral(" COLLATE ") +
            QLatin1String(kLexicographicalCollationFunc);
}

// static
void DbConnection::makeStringLatinLow(QString* pString) {
    if (pString->isEmpty()) {
        return;
    }
    // data() detaches, so a shared copy keeps its own text.
    foldLatinLow(reinterpret_cast<char16_t*>(pString->data()), pString->size());
}

// static
int DbConnection::likeCompareLatinLow(QString* pattern, QString* string, QChar esc) {
    makeStringLatinLow(pattern);
    makeStringLatinLow(string);
    return likeMatchFolded(*pattern, *string, esc.unicode()) ? 1 : 0;
}

// static
bool DbConnection::likeMatchFolded(QStringView pattern, QStringView string, char16_t esc) {
    const char16_t* const p = pattern.utf16();
    const char16_t* const s = string.utf16();
    const qsizetype m = pattern.size();
    const qsizetype n = string.size();

    // An escape character at the very end of the pattern is ignored. When
    // the wildcards right before it contain a "%", nothing ever matches:
    // that "%" must leave at least one character for the (empty) rest.
    qsizetype end = m;
    bool percentBeforeEnd = false;
    for (qsizetype i = 0; i < m;) {
        const char16_t c = p[i];
        if (c == u'%') {
            percentBeforeEnd = true;
            ++i;
        } else if (c == u'_') {
            ++i;
        } else if (c == esc) {
            if (i + 1 == m) {
                end = i;
                break;
            }
            percentBeforeEnd = false;
            i += 2;
        } else {
            percentBeforeEnd = false;
            ++i;
        }
    }
    if (end < m && percentBeforeEnd) {
        return false;
    }

    // Greedy matching with one backtrack point: the most recent "%" and the
    // value position it was last tried at. Earlier "%" never need to be
    // revisited, because the later one can absorb whatever they would.
    qsizetype pi = 0;
    qsizetype si = 0;
    qsizetype starPi = -1;
    qsizetype starSi = 0;
    while (si < n) {
        if (pi < end) {
            const char16_t c = p[pi];
            if (c == u'_') {
                ++pi;
                ++si;
                continue;
            }
            if (c == u'%') {
                starPi = ++pi;
                starSi = si;
                continue;
            }
            const qsizetype literal = (c == esc) ? pi + 1 : pi;
            if (p[literal] == s[si]) {
                pi = literal + 1;
                ++si;
                continue;
            }
        }
        if (starPi < 0) {
            return false;
        }
        pi = starPi;
        si = ++starSi;
        // Positions where the literal after the "%" does not occur cannot
        // start a match: skip them at once.
        if (pi < end) {
            const char16_t c = p[pi];
            if (c != u'%' && c != u'_' && c != esc) {
                while (si < n && s[si] != c) {
                    ++si;
                }
                starSi = si;
            }
        }
    }
    while (pi < end && p[pi] == u'%') {
        ++pi;
    }
    return pi == end;
}

QDebug operator<<(QDebug debug, const DbConnection& connection) {
    QDebugStateSaver saver(debug);
    debug.quote() << connection.name() << connection.m_sqlDatabase;
    return debug;
}

} // namespace kwelo
