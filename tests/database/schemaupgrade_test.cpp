#include <gtest/gtest.h>

#include <functional>

#include "database/kwelodb.h"
#include "database/librarydbtools.h"
#include "database/schemamanager.h"
#include "library/librarytestdb.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::changedKeys;
using kwelo::test::DbSnapshot;

QString sqlInt(qint64 value) {
    return QString::number(value);
}

QString sqlText(const char* text) {
    return QStringLiteral("'%1'").arg(QString::fromUtf8(text));
}

const QString kNull = QStringLiteral("NULL");

// One step of the upgrade of the revision-2 fixture: the rows a script adds
// first, the revision to reach, and what the revisions did.
struct UpgradeStep {
    const char* script; // may be null
    int target;
    std::function<void(const DbSnapshot& before, const DbSnapshot& after)> check;
};

void expectOnlyChanged(const DbSnapshot& before,
        const DbSnapshot& after,
        const std::map<QString, QString>& expected) {
    QStringList keys;
    for (const auto& [key, value] : expected) {
        keys.append(key);
        EXPECT_EQ(after.count(key) ? after.at(key) : QStringLiteral("<missing>"), value)
                << key.toStdString();
    }
    EXPECT_EQ(changedKeys(before, after), keys);
}

const std::vector<UpgradeStep>& upgradeSteps() {
    static const std::vector<UpgradeStep> kSteps = {
            {nullptr,
                    3,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        // The rebuilt library keeps every id and value; the
                        // location ids, text in the first form of the table,
                        // are integers by the new column's affinity.
                        EXPECT_EQ(before.at("library/3/location"), sqlText("11"));
                        expectOnlyChanged(before,
                                after,
                                {{"library/20/location", sqlInt(13)},
                                        {"library/3/location", sqlInt(11)},
                                        {"library/7/location", sqlInt(12)}});
                        EXPECT_EQ(after.at("library/3/cuepoint"), sqlInt(88200));
                        EXPECT_EQ(after.at("library/20/cuepoint"), QStringLiteral("1234.5"));
                    }},
            {nullptr,
                    7,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        for (const char* id : {"3", "7", "20"}) {
                            const QString row = QStringLiteral("library/%1/").arg(id);
                            EXPECT_EQ(after.at(row + "timesplayed"), before.at(row + "played"));
                            EXPECT_EQ(after.at(row + "played"), sqlInt(0));
                        }
                        EXPECT_EQ(after.at("library/20/timesplayed"), sqlInt(12));
                    }},
            {nullptr,
                    16,
                    [](const DbSnapshot&, const DbSnapshot& after) {
                        for (const char* id : {"3", "7", "20"}) {
                            EXPECT_EQ(after.at(QStringLiteral("library/%1/wavesummaryhex").arg(id)),
                                    QStringLiteral("''"));
                        }
                    }},
            {nullptr, 27, {}},
            {"before28.sql",
                    28,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        expectOnlyChanged(before,
                                after,
                                {{"library/21/replaygain", "0.0"},
                                        {"library/3/replaygain", "0.0"},
                                        {"library/7/replaygain", "0.0"}});
                    }},
            {nullptr, 31, {}},
            {"before32.sql",
                    32,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        expectOnlyChanged(before,
                                after,
                                {{"cues/1/color", sqlInt(0xFF0000)},
                                        {"cues/10/color", sqlInt(0xFF8C00)},
                                        {"cues/11/color", sqlInt(0xC50A08)},
                                        {"cues/12/color", sqlInt(0x32BE44)},
                                        {"cues/13/color", sqlInt(0x0044FF)},
                                        {"cues/14/color", sqlInt(0xF8D200)},
                                        {"cues/15/color", sqlInt(0x42D4F4)},
                                        {"cues/16/color", sqlInt(0xAF00CC)},
                                        {"cues/17/color", sqlInt(0xFCA6D7)},
                                        {"cues/18/color", sqlInt(0xF2F2FF)},
                                        {"cues/2/color", sqlInt(0xFF0000)},
                                        {"cues/22/color", sqlInt(0xABCDEF)},
                                        {"cues/23/color", sqlInt(0xFF0000)},
                                        {"cues/3/color", sqlInt(0xFF0000)}});
                        EXPECT_EQ(after.at("cues/20/color"), sqlInt(0x123456));
                        EXPECT_EQ(after.at("cues/19/color"), sqlInt(9));
                    }},
            {nullptr, 35, {}},
            {"before36.sql",
                    36,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        expectOnlyChanged(before,
                                after,
                                {{"library/20/last_played_at", sqlText("2020-01-01 10:05:00")},
                                        {"library/3/last_played_at",
                                                sqlText("2021-06-01 08:00:00")},
                                        {"library/7/last_played_at", kNull}});
                    }},
            {nullptr, 37, {}},
            {"before38.sql",
                    38,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        expectOnlyChanged(before,
                                after,
                                {{"library/21/source_synchronized_ms", kNull},
                                        {"library/3/source_synchronized_ms", kNull}});
                    }},
            {"before39.sql",
                    39,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        expectOnlyChanged(before, after, {{"library/3/filetype", sqlText("aiff")}});
                    }},
            {nullptr,
                    40,
                    [](const DbSnapshot&, const DbSnapshot& after) {
                        EXPECT_EQ(after.at("library/22/tuning_frequency_hz"),
                                QStringLiteral("0.0"));
                    }},
            {"olderprogram.sql",
                    40,
                    [](const DbSnapshot& before, const DbSnapshot& after) {
                        // Revisions 35 to 40 run again; only the play time
                        // computed afresh from the history changes.
                        expectOnlyChanged(before,
                                after,
                                {{"library/20/last_played_at", sqlText("2025-02-02 12:00:00")}});
                    }},
    };
    return kSteps;
}

TEST(SchemaUpgradeTest, RevisionTwoFixtureThroughEveryRevisionThatRewritesData) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const kwelo::test::TempDir dir;
    const QString file = dir.filePath(QStringLiteral("kwelodb.sqlite"));
    ASSERT_FALSE(kwelo::test::runSqlite3Script(file, QStringLiteral("revision2.sql")).isNull());
    const auto pConnection = kwelo::test::openLibraryTestConnection(file);
    ASSERT_TRUE(pConnection);

    for (const UpgradeStep& step : upgradeSteps()) {
        SCOPED_TRACE(step.target);
        if (step.script) {
            ASSERT_FALSE(kwelo::test::runSqlite3Script(file, QString::fromLatin1(step.script))
                                 .isNull());
        }
        const DbSnapshot before = kwelo::test::snapshotDatabase(file);
        SchemaManager schemaManager(pConnection->database());
        ASSERT_EQ(schemaManager.upgradeToSchemaVersion(step.target, KweloDb::kDefaultSchemaFile),
                SchemaManager::Upgraded);
        if (step.check) {
            step.check(before, kwelo::test::snapshotDatabase(file));
        }
        const QString target = QString::number(step.target);
        EXPECT_EQ(kwelo::test::runSqlite3(file,
                          QStringLiteral("SELECT value FROM settings WHERE name IN "
                                         "('kwelo.schema.version', "
                                         "'kwelo.schema.last_used_version') ORDER BY name;")),
                target + "\n" + target + "\n");
    }
    // Revision 7 dropped the stored header layouts and nothing else.
    EXPECT_EQ(kwelo::test::runSqlite3(file,
                      QStringLiteral("SELECT name, value FROM settings ORDER BY name;")),
            QStringLiteral("kwelo.schema.last_used_version|40\n"
                           "kwelo.schema.min_compatible_version|3\n"
                           "kwelo.schema.version|40\n"
                           "user.value|kept\n"));
    EXPECT_EQ(kwelo::test::runSqlite3(file, QStringLiteral("PRAGMA integrity_check;")),
            QStringLiteral("ok\n"));
}

} // namespace
