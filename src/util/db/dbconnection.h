#pragma once

#include <QCollator>
#include <QDebug>
#include <QSqlDatabase>
#include <QString>
#include <QStringView>

namespace kwelo {

// One named database connection. Opening it installs into SQLite a
// locale-aware, case-insensitive collation and a LIKE operator that ignores
// case and diacritics. A connection may only be used by the thread that
// opened it.
class DbConnection final {
  public:
    struct Params {
        QString type;           // Qt SQL driver, "QSQLITE" for SQLite
        QString connectOptions; // handed to the driver unchanged
        QString hostName;
        QString filePath; // database name: a file path or a "file:" URI
        QString userName;
        QString password;
    };

    static constexpr const char* kLexicographicalCollationFunc =
            "kweloLexicographicalCollationFunc";

    DbConnection(const Params& params, const QString& connectionName);
    // Clones a prototype that must not be open.
    DbConnection(const DbConnection& prototype, const QString& connectionName);
    ~DbConnection();

    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;
    DbConnection(DbConnection&&) = delete;
    DbConnection& operator=(DbConnection&&) = delete;

    bool open();
    void close();

    QSqlDatabase database() const {
        return m_sqlDatabase;
    }
    QString name() const {
        return m_sqlDatabase.connectionName();
    }

    // "<expression> COLLATE kweloLexicographicalCollationFunc"
    static QString collateLexicographically(const QString& orderByQuery);

    // Folds the text in place: each code unit is replaced by the first code
    // unit of its decomposition (unless that is white space) and upper-case
    // letters by their lower-case form. The length never changes.
    static void makeStringLatinLow(QString* pString);

    // Folds both texts in place, then matches: 1 or 0.
    static int likeCompareLatinLow(QString* pattern, QString* string, QChar esc);

    // Matches an already folded value against an already folded pattern
    // with "%", "_" and the escape character (U+0000: none). Linear space,
    // O(pattern x value) time.
    static bool likeMatchFolded(QStringView pattern, QStringView string, char16_t esc);

    friend QDebug operator<<(QDebug debug, const DbConnection& connection);

  private:
    bool initDatabase();

    QSqlDatabase m_sqlDatabase;
    QCollator m_collator;
};

} // namespace kwelo
