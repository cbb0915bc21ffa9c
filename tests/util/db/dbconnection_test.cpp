#include "util/db/dbconnection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <chrono>
#include <memory>
#include <random>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

using kwelo::DbConnection;

// The straightforward recursive matcher: after a "%" it tries the rest of
// the pattern against every non-empty suffix. Exponential in the number of
// "%", kept here as the reference the linear matcher must agree with.
bool recursiveLike(const QString& pattern, const QString& string, QChar esc) {
    const qsizetype m = pattern.size();
    const qsizetype n = string.size();
    qsizetype p = 0;
    qsizetype s = 0;
    bool escaped = false;
    while (p < m) {
        const QChar c = pattern[p++];
        if (!escaped && c == QLatin1Char('_')) {
            if (s == n) {
                return false;
            }
            ++s;
        } else if (!escaped && c == QLatin1Char('%')) {
            if (p == m) {
                return true;
            }
            while (pattern[p] == QLatin1Char('%') || pattern[p] == QLatin1Char('_')) {
                if (pattern[p] == QLatin1Char('_')) {
                    if (s == n) {
                        return false;
                    }
                    ++s;
                }
                if (++p == m) {
                    return true;
                }
            }
            if (s == n) {
                return false;
            }
            const QString rest = pattern.mid(p);
            for (qsizetype k = s; k < n; ++k) {
                if (recursiveLike(rest, string.mid(k), esc)) {
                    return true;
                }
            }
            return false;
        } else if (!escaped && c == esc) {
            escaped = true;
        } else {
            if (s == n || string[s] != c) {
                return false;
            }
            ++s;
            escaped = false;
        }
    }
    return s == n;
}

bool iterativeLike(const QString& pattern, const QString& string, QChar esc) {
    return DbConnection::likeMatchFolded(pattern, string, esc.unicode());
}

QString randomText(std::mt19937& rng, const QString& alphabet, int maxLength) {
    std::uniform_int_distribution<int> lengthDist(0, maxLength);
    std::uniform_int_distribution<int> charDist(0, static_cast<int>(alphabet.size()) - 1);
    QString text;
    const int length = lengthDist(rng);
    for (int i = 0; i < length; ++i) {
        text += alphabet[charDist(rng)];
    }
    return text;
}

TEST(LikeMatcherTest, AgreesWithRecursiveMatcherOnTable) {
    struct Case {
        const char* string;
        const char* pattern;
    };
    const Case cases[] = {
            {"", ""},
            {"", "%"},
            {"", "_"},
            {"", "%_"},
            {"", "\\"},
            {"", "%\\"},
            {"a", "%\\"},
            {"a", "a%\\"},
            {"a", "%_\\"},
            {"ab", "_%\\"},
            {"ab", "ab\\"},
            {"ab", "a\\b\\"},
            {"a\\", "a\\\\"},
            {"a\\", "a\\\\\\"},
            {"a\\", "%\\\\"},
            {"a%", "a\\%"},
            {"ab", "a\\%"},
            {"a_", "%\\_"},
            {"ab", "%\\_"},
            {"abc", "a%c"},
            {"abc", "a%%c"},
            {"abc", "a%_%c"},
            {"abc", "a%__%c"},
            {"abcbc", "%bc"},
            {"abcbcx", "%bc"},
            {"aaab", "%a%a%b"},
            {"aab", "%a%a%a%b"},
            {"mississippi", "%iss%ppi"},
            {"mississippi", "m%s%s%s%s%"},
            {"mississippi", "m%s%s%s%s%s%"},
            {"abc", "%"},
            {"abc", "%%%"},
            {"abc", "___"},
            {"abc", "____"},
            {"abc", "_%_"},
    };
    for (const auto& c : cases) {
        const QString string = QString::fromUtf8(c.string);
        const QString pattern = QString::fromUtf8(c.pattern);
        EXPECT_EQ(recursiveLike(pattern, string, u'\\'), iterativeLike(pattern, string, u'\\'))
                << c.string << " LIKE " << c.pattern;
    }
}

TEST(LikeMatcherTest, AgreesWithRecursiveMatcherOnRandomPairs) {
    std::mt19937 rng(20261217);
    const QString valueAlphabet = QStringLiteral("ab\\%_");
    const QString patternAlphabet = QStringLiteral("ab\\%%__");
    // Escape characters: none, one that occurs, and the wildcards that can
    // never act as one.
    const char16_t escapes[] = {0, u'\\', u'a', u'%', u'_'};
    for (int i = 0; i < 200000; ++i) {
        const QString value = randomText(rng, valueAlphabet, 8);
        const QString pattern = randomText(rng, patternAlphabet, 7);
        const QChar esc(escapes[i % std::size(escapes)]);
        ASSERT_EQ(recursiveLike(pattern, value, esc), iterativeLike(pattern, value, esc))
                << qPrintable(value) << " LIKE " << qPrintable(pattern) << " ESCAPE "
                << int(esc.unicode());
    }
}

TEST(LikeMatcherTest, ManyPercentSignsStayFast) {
    // Exponential for the recursive matcher: about C(2000, 12) suffix tries.
    const QString value = QString(2000, QLatin1Char('a'));
    const QString pattern = QStringLiteral("%a%a%a%a%a%a%a%a%a%a%a%a%b");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(iterativeLike(pattern, value, QChar()));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_TRUE(iterativeLike(pattern, value + QLatin1Char('b'), QChar()));
}

TEST(LatinLowTest, FoldsOneCodeUnitAtATime) {
    struct Case {
        const char16_t* input;
        const char16_t* expected;
    };
    const Case cases[] = {
            {u"ÉMILE", u"emile"},
            {u"Ärzte", u"arzte"},
            {u"ＦＯＯ", u"foo"},
            {u"ß", u"ß"},
            {u"ﬁ", u"f"},
            {u"½²", u"12"},
            {u"¨", u"¨"},   // decomposes to a space and a mark: kept
            {u"Ω", u"ω"},   // OHM SIGN -> GREEK CAPITAL OMEGA -> lower case
            {u"𝄞", u"𝄞"}, // surrogates stay
            {u"", u""},
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf16(c.input);
        const qsizetype length = text.size();
        DbConnection::makeStringLatinLow(&text);
        EXPECT_EQ(QString::fromUtf16(c.expected), text);
        EXPECT_EQ(length, text.size());
    }
}

TEST(LatinLowTest, LikeCompareFoldsBothTextsInPlace) {
    QString pattern = QString::fromUtf16(u"ÉMILE%");
    QString value = QString::fromUtf16(u"émile Zola");
    EXPECT_EQ(1, DbConnection::likeCompareLatinLow(&pattern, &value, QChar()));
    EXPECT_EQ(QStringLiteral("emile%"), pattern);
    EXPECT_EQ(QStringLiteral("emile zola"), value);
    // The escape character is used as given: a capital one never matches
    // the folded pattern.
    pattern = QStringLiteral("50X%");
    value = QStringLiteral("50x");
    EXPECT_EQ(1, DbConnection::likeCompareLatinLow(&pattern, &value, QLatin1Char('X')));
    pattern = QStringLiteral("50x%");
    value = QStringLiteral("50");
    EXPECT_EQ(0, DbConnection::likeCompareLatinLow(&pattern, &value, QLatin1Char('x')));
}

TEST(LatinLowTest, LeavesSharedCopiesAlone) {
    const QString original = QStringLiteral("ABC");
    QString copy = original;
    DbConnection::makeStringLatinLow(&copy);
    EXPECT_EQ(QStringLiteral("ABC"), original);
    EXPECT_EQ(QStringLiteral("abc"), copy);
}

class DbConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DbConnection::Params params;
        params.type = QStringLiteral("QSQLITE");
        params.filePath = QStringLiteral(":memory:");
        m_connection = std::make_unique<DbConnection>(params, QStringLiteral("DbConnectionTest"));
        ASSERT_TRUE(m_connection->open());
    }
    void TearDown() override {
        m_connection.reset();
        QLocale::setDefault(m_savedLocale);
    }

    // 1, 0, or -1 for NULL.
    int like(const QVariant& value, const QVariant& pattern, const QVariant& escape = QVariant()) {
        QSqlQuery query(m_connection->database());
        const bool prepared = escape.isValid()
                ? query.prepare(QStringLiteral("SELECT ? LIKE ? ESCAPE ?"))
                : query.prepare(QStringLiteral("SELECT ? LIKE ?"));
        EXPECT_TRUE(prepared) << query.lastError().text().toStdString();
        query.addBindValue(value);
        query.addBindValue(pattern);
        if (escape.isValid()) {
            query.addBindValue(escape);
        }
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        EXPECT_TRUE(query.next());
        return query.value(0).isNull() ? -1 : query.value(0).toInt();
    }

    QLocale m_savedLocale;
    std::unique_ptr<DbConnection> m_connection;
};

TEST_F(DbConnectionTest, LikeFoldsCaseAndDiacritics) {
    struct Case {
        const char16_t* value;
        const char16_t* pattern;
        const char16_t* escape; // null: no ESCAPE clause
        int expected;
    };
    const Case cases[] = {
            {u"Émile", u"emile", nullptr, 1},
            {u"ÄRZTE", u"%rzte", nullptr, 1},
            {u"ｆｏｏ", u"foo", nullptr, 1},
            {u"ß", u"ss", nullptr, 0},
            {u"ﬁ", u"f", nullptr, 1},
            {u"½", u"1", nullptr, 1},
            {u"²", u"2", nullptr, 1},
            {u"한", u"하", nullptr, 1},
            {u"¨", u" ", nullptr, 0},
            {u"¨", u"¨", nullptr, 1},
            {u"x", u"_", nullptr, 1},
            {u"", u"_", nullptr, 0},
            {u"ab", u"a_", nullptr, 1},
            {u"a", u"a_", nullptr, 0},
            {u"a", u"%_", nullptr, 1},
            {u"", u"%_", nullptr, 0},
            {u"", u"%", nullptr, 1},
            {u"", u"", nullptr, 1},
            {u"a", u"", nullptr, 0},
            {u"50%", u"50\\%", u"\\", 1},
            {u"500", u"50\\%", u"\\", 0},
            {u"ab", u"ab\\", u"\\", 1},
            {u"émile", u"EMILE", nullptr, 1},
            {u"Straße", u"%STRASSE%", nullptr, 0},
            // An empty escape text means no escape character.
            {u"a\\", u"a\\", u"", 1},
    };
    for (const auto& c : cases) {
        const QVariant escape =
                c.escape ? QVariant(QString::fromUtf16(c.escape)) : QVariant();
        EXPECT_EQ(c.expected,
                like(QString::fromUtf16(c.value), QString::fromUtf16(c.pattern), escape))
                << QString::fromUtf16(c.value).toStdString() << " LIKE "
                << QString::fromUtf16(c.pattern).toStdString();
    }
}

TEST_F(DbConnectionTest, LikeOfNullIsNullAndNumbersMatchAsText) {
    EXPECT_EQ(-1, like(QVariant(), QStringLiteral("%")));
    EXPECT_EQ(-1, like(QStringLiteral("a"), QVariant()));
    EXPECT_EQ(1, like(123, QStringLiteral("12%")));
    EXPECT_EQ(1, like(1.5, QStringLiteral("1.5")));
    QSqlQuery query(m_connection->database());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT 'a' LIKE 'a' ESCAPE NULL")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(1, query.value(0).toInt());
}

TEST_F(DbConnectionTest, LikeAgreesWithSqliteBuiltinOnAsciiPairs) {
    sqlite3* builtin = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &builtin));
    const QVariant handle = m_connection->database().driver()->handle();
    sqlite3* ours = *static_cast<sqlite3* const*>(handle.constData());
    const char* sql = "SELECT ?1 LIKE ?2 ESCAPE '\\'";
    sqlite3_stmt* builtinStmt = nullptr;
    sqlite3_stmt* ourStmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(builtin, sql, -1, &builtinStmt, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(ours, sql, -1, &ourStmt, nullptr));
    auto eval = [](sqlite3_stmt* stmt, const QByteArray& value, const QByteArray& pattern) {
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, value.constData(), value.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, pattern.constData(), pattern.size(), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        return sqlite3_column_int(stmt, 0);
    };

    std::mt19937 rng(42);
    const QString alphabet = QStringLiteral("aAbBcZz09 .-\\%_");
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<int> charDist(0, static_cast<int>(alphabet.size()) - 1);
    int matches = 0;
    for (int i = 0; i < 100000; ++i) {
        const QString value = randomText(rng, alphabet, 12);
        QString pattern;
        if (coin(rng) == 0) {
            pattern = randomText(rng, alphabet, 10);
        } else {
            // Derived from the value, so that a good share matches.
            for (QChar c : value) {
                switch (coin(rng) + coin(rng)) {
                case 0:
                    pattern += QLatin1Char('%');
                    break;
                case 1:
                    pattern += QLatin1Char('_');
                    break;
                case 6:
                    pattern += alphabet[charDist(rng)];
                    break;
                default:
                    pattern += (coin(rng) == 0) ? c.toUpper() : c;
                }
            }
        }
        // SQLite's built-in refuses a pattern ending in its escape
        // character; ours ignores it. Compare where both are defined.
        qsizetype trailing = 0;
        while (trailing < pattern.size() &&
                pattern[pattern.size() - 1 - trailing] == QLatin1Char('\\')) {
            ++trailing;
        }
        if (trailing % 2 == 1) {
            pattern.chop(1);
        }
        const QByteArray valueUtf8 = value.toUtf8();
        const QByteArray patternUtf8 = pattern.toUtf8();
        const int expected = eval(builtinStmt, valueUtf8, patternUtf8);
        matches += expected;
        ASSERT_EQ(expected, eval(ourStmt, valueUtf8, patternUtf8))
                << valueUtf8.constData() << " LIKE " << patternUtf8.constData();
    }
    // The comparison means something only when both outcomes occur often.
    EXPECT_GT(matches, 10000);
    EXPECT_LT(matches, 90000);
    sqlite3_finalize(builtinStmt);
    sqlite3_finalize(ourStmt);
    sqlite3_close(builtin);
}

QStringList sortedNames(const QSqlDatabase& database) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.exec(QStringLiteral("CREATE TABLE t (name TEXT)")));
    for (const char16_t* name : {u"b", u"Zebra", u"Äpfel", u"apple", u"C", u"Apfel"}) {
        query.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
        query.addBindValue(QString::fromUtf16(name));
        EXPECT_TRUE(query.exec());
    }
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT name FROM t ORDER BY ") +
            DbConnection::collateLexicographically(QStringLiteral("name"))));
    QStringList names;
    while (query.next()) {
        names.append(query.value(0).toString());
    }
    return names;
}

TEST_F(DbConnectionTest, CollationSortsByLocaleIgnoringCase) {
    // Byte order would put the capitals first and "Ä" last.
    const QStringList expected = {QStringLiteral("Apfel"),
            QString::fromUtf16(u"Äpfel"),
            QStringLiteral("apple"),
            QStringLiteral("b"),
            QStringLiteral("C"),
            QStringLiteral("Zebra")};
    EXPECT_EQ(expected, sortedNames(m_connection->database()));

    // The same in a database that stores UTF-16.
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = QStringLiteral(":memory:");
    DbConnection utf16(params, QStringLiteral("DbConnectionTest-utf16"));
    ASSERT_TRUE(utf16.open());
    QSqlQuery pragma(utf16.database());
    ASSERT_TRUE(pragma.exec(QStringLiteral("PRAGMA encoding = 'UTF-16le'")));
    EXPECT_EQ(expected, sortedNames(utf16.database()));
    ASSERT_TRUE(pragma.exec(QStringLiteral("PRAGMA encoding")));
    ASSERT_TRUE(pragma.next());
    EXPECT_EQ(QStringLiteral("UTF-16le"), pragma.value(0).toString());
    pragma = QSqlQuery();

    QSqlQuery query(m_connection->database());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT 'ABC' = 'abc' COLLATE ") +
            QLatin1String(DbConnection::kLexicographicalCollationFunc)));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(1, query.value(0).toInt());
}

TEST_F(DbConnectionTest, ClosingRollsBackAForgottenTransaction) {
    const kwelo::test::TempDir tempDir;
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = tempDir.filePath(QStringLiteral("db.sqlite"));
    {
        DbConnection connection(params, QStringLiteral("RollbackTest"));
        ASSERT_TRUE(connection.open());
        QSqlQuery query(connection.database());
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")));
        ASSERT_TRUE(connection.database().transaction());
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
        query.finish();
        query = QSqlQuery();
        kwelo::test::LogCapture capture;
        connection.close();
        EXPECT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                QStringLiteral("Rolled back open transaction before closing database connection:")));
    }
    DbConnection connection(params, QStringLiteral("RollbackTest"));
    ASSERT_TRUE(connection.open());
    QSqlQuery query(connection.database());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(0, query.value(0).toInt());
}

TEST(DbConnectionOpenTest, FailureIsReportedAndLeavesItClosed) {
    const kwelo::test::TempDir tempDir;
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    // A file where a folder should be.
    params.filePath = tempDir.writeFile(QStringLiteral("file"), "x") + QStringLiteral("/db.sqlite");
    DbConnection connection(params, QStringLiteral("OpenFailureTest"));
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(connection.open());
    EXPECT_FALSE(connection.database().isOpen());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to open database connection")));
}

TEST(DbConnectionNameTest, RegistrationIsRemovedOnDestruction) {
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = QStringLiteral(":memory:");
    {
        DbConnection connection(params, QStringLiteral("RegistrationTest"));
        EXPECT_TRUE(QSqlDatabase::contains(QStringLiteral("RegistrationTest")));
        DbConnection clone(connection, QStringLiteral("RegistrationTest-clone"));
        EXPECT_EQ(QStringLiteral(":memory:"), clone.database().databaseName());
        EXPECT_EQ(QStringLiteral("QSQLITE"), clone.database().driverName());
    }
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("RegistrationTest")));
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("RegistrationTest-clone")));
}

} // namespace
