#include "listsdb.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace kwelo::test {

ListsDb::ListsDb() {
    EXPECT_TRUE(m_schemaDb.isValid());
    // The connection's collation follows the default locale: a fixed one
    // keeps the name order the same on every machine.
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_connection = openLibraryTestConnection(filePath(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    EXPECT_TRUE(m_connection);
    QLocale::setDefault(savedLocale);
}

ListsDb::~ListsDb() {
    if (m_connection) {
        m_connection->close();
    }
}

void ListsDb::exec(const QString& statement) const {
    execTestStatement(database(), statement);
}

QStringList ListsDb::column(const QString& statement) const {
    QSqlQuery query = execTestStatement(database(), statement);
    QStringList values;
    while (query.next()) {
        values.append(query.value(0).toString());
    }
    return values;
}

QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return QByteArray();
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

} // namespace kwelo::test
