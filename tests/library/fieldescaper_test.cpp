#include "library/fieldescaper.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

#include "library/librarytestdb.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

// Each literal, read back by SQLite itself, is the text byte for byte.
TEST(FieldEscaperTest, LiteralsReadBackAsTheTexts) {
    const kwelo::test::TempDir dir;
    const auto pConnection =
            kwelo::test::openLibraryTestConnection(dir.filePath(QStringLiteral("e.sqlite")));
    ASSERT_TRUE(pConnection);
    const QStringList texts = {QStringLiteral("a"),
            QStringLiteral("it's"),
            QString(),
            QStringLiteral("''"),
            QStringLiteral("back\\slash \"quoted\""),
            QStringLiteral("50%_off; DROP TABLE x; --"),
            QStringLiteral("Ärger ünd ñ 日本 🎵"),
            QStringLiteral("  blanks\tand\nbreaks  "),
            QString(10 * 1024, QChar('\'')),
    };
    const FieldEscaper escaper(pConnection->database());
    EXPECT_EQ(escaper.escapeString(QStringLiteral("it's")), QStringLiteral("'it''s'"));

    QStringList literals = texts;
    escaper.escapeStringsInPlace(&literals);
    ASSERT_EQ(literals.size(), texts.size());
    EXPECT_EQ(literals.front(), QStringLiteral("'a'"));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QSqlQuery query(pConnection->database());
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT ") + literals[i]) && query.next())
                << literals[i].left(80).toStdString();
        EXPECT_EQ(query.value(0).toString(), texts[i].isNull() ? QStringLiteral("") : texts[i]);
    }
    QStringList empty;
    escaper.escapeStringsInPlace(&empty);
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
