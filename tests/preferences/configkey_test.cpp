#include <gtest/gtest.h>

#include <QSet>

#include "preferences/configobject.h"
#include "support/qtprinters.h"

namespace {

TEST(ConfigKeyTest, ParseCommaSeparated) {
    struct Case {
        const char* text;
        const char* group;
        const char* item;
    };
    const Case cases[] = {
            {"[Master],volume", "[Master]", "volume"},
            {"a,b,c", "a", "b,c"},
            {"abc", "abc", "abc"},
            {",x", "", "x"},
            {" [A] , b ", " [A] ", " b "}, // no trimming
    };
    for (const auto& c : cases) {
        const ConfigKey key = ConfigKey::parseCommaSeparated(QString::fromLatin1(c.text));
        EXPECT_EQ(key.group, QString::fromLatin1(c.group)) << c.text;
        EXPECT_EQ(key.item, QString::fromLatin1(c.item)) << c.text;
    }
}

TEST(ConfigKeyTest, ValidityOrderAndHash) {
    EXPECT_FALSE(ConfigKey().isValid());
    EXPECT_FALSE(ConfigKey("[Master]", "").isValid());
    EXPECT_TRUE(ConfigKey("[Master]", "volume").isValid());

    // Case-sensitive code-unit order: "[App]" < "[Auto DJ]", upper before lower.
    EXPECT_LT(ConfigKey("[App]", "z"), ConfigKey("[Auto DJ]", "a"));
    EXPECT_LT(ConfigKey("[G]", "Zeta"), ConfigKey("[G]", "alpha"));
    EXPECT_FALSE(ConfigKey("[G]", "a") < ConfigKey("[G]", "a"));
    EXPECT_NE(ConfigKey("[G]", "a"), ConfigKey("[g]", "a"));

    QSet<ConfigKey> keys{ConfigKey("[A]", "b"), ConfigKey("[A]", "b"), ConfigKey("[B]", "a")};
    EXPECT_EQ(keys.size(), 2);

    QString text;
    QDebug(&text) << ConfigKey("[Master]", "volume");
    EXPECT_EQ(text.trimmed(), QStringLiteral("[Master],volume"));

    const QVariant variant = QVariant::fromValue(ConfigKey("[A]", "b"));
    EXPECT_EQ(variant.value<ConfigKey>(), ConfigKey("[A]", "b"));
}

} // namespace
