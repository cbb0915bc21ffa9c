#include <gtest/gtest.h>

#include <QSqlQuery>

#include "library/librarytestdb.h"

namespace {

TEST(LibraryTestDbTest, MakesARevisionFortyFile) {
    const kwelo::test::LibraryTestDb db;
    ASSERT_TRUE(db.isValid());
    QSqlQuery query(db.database());
    ASSERT_TRUE(query.exec(QStringLiteral(
            "SELECT value FROM settings WHERE name='kwelo.schema.version'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), QStringLiteral("40"));
}

} // namespace
