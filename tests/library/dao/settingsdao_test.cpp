#include "library/dao/settingsdao.h"

#include <gtest/gtest.h>

#include <QPoint>

#include "daotestdatabase.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"

namespace {

using kwelo::test::DaoTestDatabase;

class SettingsDAOTest : public testing::Test {
  protected:
    void SetUp() override {
        m_db.exec(
                QStringLiteral("INSERT INTO settings (name, value, locked, hidden) VALUES "
                               "('bystander', 'keep', 1, 1)"));
    }
    int rows() const {
        // Besides the schema's own rows.
        return m_db
                .scalar(QStringLiteral(
                        "SELECT COUNT(*) FROM settings WHERE name NOT LIKE 'kwelo.schema.%'"))
                .toInt();
    }
    bool bystanderIntact() const {
        return m_db.scalar(QStringLiteral("SELECT value || locked || hidden FROM settings WHERE "
                                          "name='bystander'"))
                       .toString() == QStringLiteral("keep11");
    }

    DaoTestDatabase m_db;
    SettingsDAO m_dao{m_db.database()};
};

TEST_F(SettingsDAOTest, HostileNamesAndValuesRoundTripByteForByte) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const QStringList texts = kwelo::test::hostileTexts();
    for (const QString& text : texts) {
        const QString name = QStringLiteral("kwelo.db.model.") + text;
        ASSERT_TRUE(m_dao.setValue(name, text)) << text.left(40).toStdString();
    }
    EXPECT_EQ(1 + texts.size(), rows());
    EXPECT_TRUE(bystanderIntact());
    for (const QString& text : texts) {
        const QString name = QStringLiteral("kwelo.db.model.") + text;
        EXPECT_EQ(text, m_dao.getValue(name, QStringLiteral("default")));
        // An independent reader sees exactly these bytes under that name.
        const QString probe = QStringLiteral("SELECT hex(value) FROM settings WHERE hex(name)='%1'")
                                      .arg(QString::fromLatin1(kwelo::test::utf8Hex(name)));
        EXPECT_EQ(kwelo::test::utf8Hex(text), kwelo::test::sqliteCli(m_db.filePath(), probe))
                << text.left(40).toStdString();
    }
}

TEST_F(SettingsDAOTest, MissingNameGivesTheDefaultWithoutALogLine) {
    kwelo::test::LogCapture capture;
    EXPECT_EQ(QStringLiteral("fallback"),
            m_dao.getValue(
                    QStringLiteral("kwelo.traktorfeature.dbpath"), QStringLiteral("fallback")));
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST_F(SettingsDAOTest, StoredNullReadsAsEmptyTextNotTheDefault) {
    m_db.exec(QStringLiteral("INSERT INTO settings (name, value) VALUES ('nothing', NULL)"));
    const QString value = m_dao.getValue(QStringLiteral("nothing"), QStringLiteral("fallback"));
    EXPECT_TRUE(value.isEmpty());
}

TEST_F(SettingsDAOTest, IntegerIsStoredAsDecimalText) {
    ASSERT_TRUE(m_dao.setValue(QStringLiteral("kwelo.schema.version"), 40));
    EXPECT_EQ(QStringLiteral("text"),
            m_db
                    .scalar(QStringLiteral(
                            "SELECT typeof(value) FROM settings WHERE name='kwelo.schema.version'"))
                    .toString());
    EXPECT_EQ(QStringLiteral("40"), m_dao.getValue(QStringLiteral("kwelo.schema.version")));
}

TEST_F(SettingsDAOTest, RewritingANameLeavesOneRowWithFlagsReset) {
    ASSERT_TRUE(m_dao.setValue(QStringLiteral("bystander"), QStringLiteral("first")));
    ASSERT_TRUE(m_dao.setValue(QStringLiteral("bystander"), QStringLiteral("second")));
    EXPECT_EQ(1, rows());
    EXPECT_EQ(QStringLiteral("second00"),
            m_db.scalar(QStringLiteral("SELECT value || locked || hidden FROM settings WHERE "
                                       "name='bystander'"))
                    .toString());
}

TEST_F(SettingsDAOTest, ValueWithoutTextFormIsRefusedAndWritesNothing) {
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(m_dao.setValue(QStringLiteral("point"), QPoint(1, 2)));
    EXPECT_EQ(1, capture.debugAsserts().size());
    EXPECT_EQ(1, rows());
    EXPECT_TRUE(bystanderIntact());
}

TEST_F(SettingsDAOTest, FailedWriteIsLoggedAndReported) {
    m_db.exec(
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT "
                           "RAISE(ABORT, 'refused'); END"));
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(m_dao.setValue(QStringLiteral("bystander"), QStringLiteral("new")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to set")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("refused")));
    EXPECT_TRUE(bystanderIntact());
}

}  // namespace
