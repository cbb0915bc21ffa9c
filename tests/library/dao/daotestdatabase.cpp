#include "daotestdatabase.h"

#include <gtest/gtest.h>

#include "database/kwelodb.h"
#include "database/librarydbtools.h"

namespace kwelo::test {

DaoTestDatabase::DaoTestDatabase() {
    EXPECT_TRUE(m_db.isValid());
    EXPECT_TRUE(KweloDb::initDatabaseSchema(m_db.database()));
}

void DaoTestDatabase::exec(const QString& statement, const QVariantList& values) const {
    execTestStatement(database(), statement, values);
}

QVariant DaoTestDatabase::scalar(const QString& statement, const QVariantList& values) const {
    QSqlQuery query = execTestStatement(database(), statement, values);
    return query.next() ? query.value(0) : QVariant();
}

QVariantList DaoTestDatabase::column(const QString& statement, const QVariantList& values) const {
    QSqlQuery query = execTestStatement(database(), statement, values);
    QVariantList result;
    while (query.next()) {
        result.append(query.value(0));
    }
    return result;
}

QByteArray sqliteCli(const QString& filePath, const QString& statement) {
    return runSqlite3(filePath, statement).toUtf8().trimmed();
}

QByteArray utf8Hex(const QString& text) {
    return text.toUtf8().toHex().toUpper();
}

QStringList hostileTexts() {
    return {
            QStringLiteral("it's"),
            QStringLiteral("''); DROP TABLE cues; --"),
            QStringLiteral("back\\slash\\"),
            QStringLiteral("100%"),
            QStringLiteral("a_b"),
            QStringLiteral("%_%"),
            QStringLiteral("Ärger ñ 日本 🎧"),
            QStringLiteral("\"double\" :name ?"),
            QStringLiteral(" \tpadded\n "),
            QString(10 * 1024, QLatin1Char('x')) + QStringLiteral("'%_\\"),
    };
}

}  // namespace kwelo::test
