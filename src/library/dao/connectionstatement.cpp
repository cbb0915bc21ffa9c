#include "library/dao/connectionstatement.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QSqlDriver>
#include <QVariant>
#include <QtDebug>
#include <array>
#include <limits>
#include <utility>

namespace kwelo::dao {

sqlite3* nativeSqliteHandle(const QSqlDatabase& database) {
    if (!database.isOpen()) {
        return nullptr;
    }
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    return *static_cast<sqlite3* const*>(handle.constData());
}

ConnectionStatement::ConnectionStatement(QByteArray sql) :
        m_sql(std::move(sql)) {
}

void ConnectionStatement::Finalizer::operator()(sqlite3_stmt* pStatement) const {
    sqlite3_finalize(pStatement);
}

ConnectionStatement::Run::Run(ConnectionStatement& owner, const QSqlDatabase& database) :
        m_owner(owner),
        m_pStatement(owner.get(database)) {
}

ConnectionStatement::Run::~Run() {
    if (m_pStatement) {
        sqlite3_reset(m_pStatement);
        sqlite3_clear_bindings(m_pStatement);
    }
}

void ConnectionStatement::Run::fail(const QString& context) {
    m_owner.fail(context);
    m_pStatement = nullptr;
}

sqlite3_stmt* ConnectionStatement::get(const QSqlDatabase& database) {
    sqlite3* const pDb = nativeSqliteHandle(database);
    if (m_pStatement && sqlite3_db_handle(m_pStatement.get()) == pDb) {
        return m_pStatement.get();
    }
    // The connection was reopened under the same name: a statement of the
    // old handle would keep that handle from closing.
    m_pStatement.reset();
    m_parameterIndexes.clear();
    sqlite3_stmt* pStatement = nullptr;
    if (!pDb ||
            sqlite3_prepare_v3(pDb, m_sql.constData(), static_cast<int>(m_sql.size()) + 1,
                    SQLITE_PREPARE_PERSISTENT, &pStatement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pStatement);
        logFailure(pDb, QStringLiteral("Failed to prepare the statement"));
        return nullptr;
    }
    m_pStatement.reset(pStatement);
    return pStatement;
}

void ConnectionStatement::reset() {
    m_pStatement.reset();
    m_parameterIndexes.clear();
}

int ConnectionStatement::parameterIndex(const QString& name) {
    if (!m_pStatement) {
        return 0;
    }
    const void* const key = name.constData();
    const auto it = m_parameterIndexes.constFind(key);
    if (it != m_parameterIndexes.constEnd()) {
        return it.value();
    }
    const int index = sqlite3_bind_parameter_index(m_pStatement.get(), name.toUtf8().constData());
    // Names built at run time would fill the cache with addresses.
    constexpr qsizetype kMaxCachedNames = 256;
    if (m_parameterIndexes.size() < kMaxCachedNames) {
        m_parameterIndexes.insert(key, index);
    }
    return index;
}

void ConnectionStatement::fail(const QString& context) {
    logFailure(m_pStatement ? sqlite3_db_handle(m_pStatement.get()) : nullptr, context);
    reset();
}

void ConnectionStatement::logFailure(sqlite3* pDb, const QString& context) const {
    auto warning = qWarning().noquote();
    warning << "FAILED QUERY [" << QString::fromUtf8(m_sql) << "]"
            << (pDb ? QString::fromUtf8(sqlite3_errmsg(pDb))
                    : QStringLiteral("no open SQLite connection"));
    if (!context.isEmpty()) {
        warning << context;
    }
}

namespace {

// Null as the driver takes it: no value, or a null text, blob or date.
bool isDriverNull(const QVariant& value) {
    if (value.isNull()) {
        return true;
    }
    switch (value.typeId()) {
        case QMetaType::QString:
            return static_cast<const QString*>(value.constData())->isNull();
        case QMetaType::QByteArray:
            return static_cast<const QByteArray*>(value.constData())->isNull();
        // An invalid date or time would be stored as empty text.
        case QMetaType::QDateTime:
            return !static_cast<const QDateTime*>(value.constData())->isValid();
        case QMetaType::QDate:
            return !static_cast<const QDate*>(value.constData())->isValid();
        case QMetaType::QTime:
            return !static_cast<const QTime*>(value.constData())->isValid();
        default:
            return false;
    }
}

int bindText16(sqlite3_stmt* pStatement, int index, const QString& text) {
    return bindDriverText(pStatement, index, text);
}

}  // namespace

int bindDriverText(sqlite3_stmt* pStatement, int index, const QString& text) {
    // ASCII is the same in UTF-8, so SQLite need not convert it; any other
    // text goes as UTF-16, converted by SQLite as it always was.
    constexpr qsizetype kAsciiBufferSize = 256;
    const qsizetype size = text.size();
    if (size <= kAsciiBufferSize) {
        std::array<char, kAsciiBufferSize> ascii;
        const char16_t* const pChars = reinterpret_cast<const char16_t*>(text.utf16());
        qsizetype i = 0;
        for (; i < size && pChars[i] < 0x80; ++i) {
            ascii[static_cast<std::size_t>(i)] = static_cast<char>(pChars[i]);
        }
        if (i == size) {
            return sqlite3_bind_text(
                    pStatement, index, ascii.data(), static_cast<int>(size), SQLITE_TRANSIENT);
        }
    }
    return sqlite3_bind_text16(pStatement, index, text.utf16(),
            static_cast<int>(size * static_cast<qsizetype>(sizeof(QChar))), SQLITE_TRANSIENT);
}

int bindDriverValue(sqlite3_stmt* pStatement, int index, const QVariant& value) {
    if (isDriverNull(value)) {
        return sqlite3_bind_null(pStatement, index);
    }
    switch (value.typeId()) {
        case QMetaType::QByteArray: {
            const auto* const pBytes = static_cast<const QByteArray*>(value.constData());
            return sqlite3_bind_blob(pStatement, index, pBytes->constData(),
                    static_cast<int>(pBytes->size()), SQLITE_TRANSIENT);
        }
        case QMetaType::Int:
        case QMetaType::Bool:
            return sqlite3_bind_int(pStatement, index, value.toInt());
        case QMetaType::Double:
            return sqlite3_bind_double(pStatement, index, value.toDouble());
        case QMetaType::UInt:
        case QMetaType::LongLong:
            return sqlite3_bind_int64(pStatement, index, value.toLongLong());
        case QMetaType::QDateTime:
            return bindText16(pStatement, index, value.toDateTime().toString(Qt::ISODateWithMs));
        case QMetaType::QTime:
            return bindText16(pStatement, index, value.toTime().toString(u"hh:mm:ss.zzz"));
        case QMetaType::QString:
            return bindText16(pStatement, index, *static_cast<const QString*>(value.constData()));
        default:
            return bindText16(pStatement, index, value.toString());
    }
}

DbId lastInsertId(sqlite3_stmt* pStatement) {
    const sqlite3_int64 rowId = sqlite3_last_insert_rowid(sqlite3_db_handle(pStatement));
    return rowId >= 0 && rowId <= std::numeric_limits<DbId::value_type>::max()
            ? DbId(static_cast<DbId::value_type>(rowId))
            : DbId();
}

void DriverValueBinder::bindValue(const QString& name, const QVariant& value) {
    const int index = m_owner.parameterIndex(name);
    if (index <= 0 || bindDriverValue(m_pStatement, index, value) != SQLITE_OK) {
        m_ok = false;
    }
}

}  // namespace kwelo::dao
