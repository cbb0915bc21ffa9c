#include "skin/legacy/skincontext.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include "util/valuetransformer.h"

namespace {

TEST(ValueTransformerTest, NumbersThroughSkinVariables) {
    SkinContext context;
    context.setVariable(QStringLiteral("offset"), QStringLiteral("0.25"));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(
            QStringLiteral("<Transform><Add><Variable name=\"offset\"/></Add></Transform>")));
    const auto transformer = ValueTransformer::parseFromXml(document.documentElement(), context);
    ASSERT_TRUE(transformer);
    EXPECT_DOUBLE_EQ(1.25, transformer->transform(1.0));
}

TEST(SkinContextTest, NodeToString) {
    SkinContext context;
    context.setVariable(QStringLiteral("group"), QStringLiteral("[Channel1]"));
    context.setVariable(QStringLiteral("which"), QStringLiteral("group"));
    const struct {
        const char* xml;
        const char* text;
    } cases[] = {
            {"<n>plain</n>", "plain"},
            {"<n>a<Variable name=\"group\"/>b</n>", "a[Channel1]b"},
            {"<n><Variable name=\"undefined\"/></n>", ""},
            {"<n><Variable name=\"group\" format=\"%1,play\"/></n>", "[Channel1],play"},
            {"<n><Variable>group</Variable></n>", "[Channel1]"},
            {"<n><Variable><Variable name=\"which\"/></Variable></n>", "[Channel1]"},
            {"<n>x<Other>ignored</Other>y</n>", "xy"},
            {"<n><![CDATA[<raw>]]></n>", "<raw>"},
    };
    for (const auto& c : cases) {
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QString::fromLatin1(c.xml))) << c.xml;
        EXPECT_EQ(QString::fromLatin1(c.text), context.nodeToString(document.documentElement()))
                << c.xml;
    }
}

} // namespace
