#include "util/xml.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>

#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/valuetransformer.h"

namespace {

QDomElement parse(QDomDocument& document, const QString& xml) {
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

TEST(XmlParseTest, SelectNodeAndElement) {
    QDomDocument document;
    const QDomElement root = parse(document,
            QStringLiteral("<root><?Pick me?><a>1</a><Pick>element</Pick><b>2</b></root>"));
    EXPECT_EQ(QStringLiteral("a"), XmlParse::selectNode(root, QStringLiteral("a")).nodeName());
    EXPECT_TRUE(XmlParse::selectNode(root, QStringLiteral("A")).isNull());
    // The first child named Pick is a processing instruction: no element,
    // although a later element of that name exists.
    EXPECT_FALSE(XmlParse::selectNode(root, QStringLiteral("Pick")).isNull());
    EXPECT_TRUE(XmlParse::selectElement(root, QStringLiteral("Pick")).isNull());
    EXPECT_EQ(QStringLiteral("2"), XmlParse::selectElement(root, QStringLiteral("b")).text());
    EXPECT_EQ(QStringLiteral("1"), XmlParse::selectNodeQString(root, QStringLiteral("a")));
    EXPECT_TRUE(XmlParse::selectNodeQString(root, QStringLiteral("missing")).isEmpty());
}

TEST(XmlParseTest, TypedReads) {
    QDomDocument document;
    const QDomElement root = parse(document,
            QStringLiteral("<r><i>42</i><neg>-7</neg><junk>12abc</junk><big>2147483648</big>"
                           "<f>0.25</f><d>1e-3</d><empty></empty></r>"));
    const struct {
        const char* name;
        int value;
        bool ok;
    } ints[] = {
            {"i", 42, true},
            {"neg", -7, true},
            {"junk", 0, false},
            {"big", 0, false},
            {"f", 0, false},
            {"empty", 0, false},
            {"missing", 0, false},
    };
    for (const auto& c : ints) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, XmlParse::selectNodeInt(root, QString::fromLatin1(c.name), &ok)) << c.name;
        EXPECT_EQ(c.ok, ok) << c.name;
    }
    bool ok = false;
    EXPECT_EQ(0.25f, XmlParse::selectNodeFloat(root, QStringLiteral("f"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(0.001, XmlParse::selectNodeDouble(root, QStringLiteral("d"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0.0, XmlParse::selectNodeDouble(root, QStringLiteral("junk"), &ok));
    EXPECT_FALSE(ok);
}

TEST(XmlParseTest, SelectNodeBool) {
    const struct {
        const char* text;
        bool value;
    } cases[] = {
            {"true", true},
            {"1", true},
            {"-2.5", true},
            {"0", false},
            {"0.0", false},
            {"TRUE", false},
            {"True", false},
            {"yes", false},
            {"false", false},
            {"", false},
    };
    for (const auto& c : cases) {
        QDomDocument document;
        const QDomElement root =
                parse(document, QStringLiteral("<r><v>%1</v></r>").arg(QString::fromLatin1(c.text)));
        EXPECT_EQ(c.value, XmlParse::selectNodeBool(root, QStringLiteral("v"))) << c.text;
    }
    QDomDocument document;
    EXPECT_FALSE(XmlParse::selectNodeBool(parse(document, QStringLiteral("<r/>")),
            QStringLiteral("v")));
}

TEST(XmlParseTest, AddElement) {
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("root"));
    document.appendChild(root);
    XmlParse::addElement(document, root, QStringLiteral("first"), QStringLiteral("1"));
    const QDomElement added =
            XmlParse::addElement(document, root, QStringLiteral("name"), QStringLiteral("a<b"));
    EXPECT_EQ(added, root.lastChild().toElement());
    EXPECT_EQ(QStringLiteral("a<b"), XmlParse::selectNodeQString(root, QStringLiteral("name")));
    EXPECT_TRUE(document.toString(-1).contains(QStringLiteral("<name>a&lt;b</name>")));
}

class OpenXmlFileTest : public testing::Test {
  protected:
    kwelo::test::ScriptedDialogPresenter m_presenter;
    kwelo::test::TempDir m_dir;
};

TEST_F(OpenXmlFileTest, ValidFileGivesRoot) {
    const QString path = m_dir.writeFile(QStringLiteral("ok.xml"),
            "<?xml version=\"1.0\"?>\n<skin><name>x</name></skin>\n");
    const QDomElement root = XmlParse::openXMLFile(path, QStringLiteral("skin"));
    EXPECT_EQ(QStringLiteral("skin"), root.tagName());
    EXPECT_EQ(QStringLiteral("x"), XmlParse::selectNodeQString(root, QStringLiteral("name")));
    EXPECT_TRUE(m_presenter.shown().isEmpty());
}

TEST_F(OpenXmlFileTest, MissingFileIsNullWithoutDialog) {
    EXPECT_TRUE(XmlParse::openXMLFile(m_dir.filePath(QStringLiteral("none.xml")),
            QStringLiteral("x"))
                        .isNull());
    EXPECT_TRUE(m_presenter.shown().isEmpty());
}

// The reported line agrees with an independent parser.
TEST_F(OpenXmlFileTest, SyntaxErrorShowsOneWarningPerPath) {
    const QString path = m_dir.writeFile(QStringLiteral("broken.xml"),
            "<?xml version=\"1.0\"?>\n<mapping>\n  <control><key>a</key></contrl>\n</mapping>\n");
    kwelo::test::LogCapture capture;
    EXPECT_TRUE(XmlParse::openXMLFile(path, QStringLiteral("mapping")).isNull());
    EXPECT_TRUE(XmlParse::openXMLFile(path, QStringLiteral("mapping")).isNull());

    ASSERT_EQ(1, m_presenter.shown().size());
    const auto& request = m_presenter.shown()[0].request;
    EXPECT_EQ(QMessageBox::Warning, request.icon);
    EXPECT_EQ(QStringLiteral("Kwelo - Error parsing XML file"), request.title);
    EXPECT_EQ(QStringLiteral("There was a problem parsing the XML file %1.").arg(path), request.text);
    EXPECT_FALSE(request.modal);
    const QRegularExpression errorPattern(QStringLiteral(R"(.+ at line (\d+), column (\d+)$)"));
    const auto match = errorPattern.match(request.infoText);
    ASSERT_TRUE(match.hasMatch()) << request.infoText.toStdString();
    int warnings = 0;
    for (const auto& message : capture.messages()) {
        warnings += message.text.contains(QStringLiteral("Error parsing XML file")) ? 1 : 0;
    }
    // Both failures are logged; only the first is shown.
    EXPECT_EQ(2, warnings);
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("Error parsing XML file \"%1\": \"").arg(path)));

    KWELO_REQUIRE_TOOLS("xmllint");
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    ASSERT_TRUE(xmllint.waitForFinished());
    const QString lintOutput = QString::fromUtf8(xmllint.readAllStandardError());
    const auto lintLine = QRegularExpression(QStringLiteral(":(\\d+):")).match(lintOutput);
    ASSERT_TRUE(lintLine.hasMatch()) << lintOutput.toStdString();
    EXPECT_EQ(QStringLiteral("3"), lintLine.captured(1));
    EXPECT_EQ(lintLine.captured(1), match.captured(1));

    // Once closed, the next failure of the path shows again.
    m_presenter.close(0, QMessageBox::Ok);
    EXPECT_TRUE(XmlParse::openXMLFile(path, QStringLiteral("mapping")).isNull());
    EXPECT_EQ(2, m_presenter.shown().size());
    m_presenter.close(1, QMessageBox::Ok);
}

TEST_F(OpenXmlFileTest, NestedEntitiesStayBounded) {
    // Ten levels of ten references would expand to 10^9 copies.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level < 10; ++level) {
        xml += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            xml += "&lol" + QByteArray::number(level - 1) + ";";
        }
        xml += "\">\n";
    }
    xml += "]>\n<lolz>&lol9;</lolz>\n";
    const QString path = m_dir.writeFile(QStringLiteral("lolz.xml"), xml);
    kwelo::test::LogCapture capture;
    QElapsedTimer timer;
    timer.start();
    const QDomElement root = XmlParse::openXMLFile(path, QStringLiteral("lolz"));
    EXPECT_LT(timer.elapsed(), 5000);
    // The parser refuses it like any other broken file.
    EXPECT_TRUE(root.isNull());
    EXPECT_EQ(1, m_presenter.shown().size());
    for (int i = 0; i < m_presenter.shown().size(); ++i) {
        if (m_presenter.shown()[i].open) {
            m_presenter.close(i, QMessageBox::Ok);
        }
    }
}

// --- value transformers ---

// The node's own text, as a skin without variables gives it.
class PlainText : public XmlNodeText {
  public:
    QString nodeToString(const QDomNode& node) const override {
        return node.toElement().text();
    }
};

std::unique_ptr<ValueTransformer> transformerOf(
        const QString& xml, const XmlNodeText& context = PlainText()) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml));
    return ValueTransformer::parseFromXml(document.documentElement(), context);
}

TEST(ValueTransformerTest, Steps) {
    const struct {
        const char* xml;
        double input;
        double output;
        double inverseInput;
        double inverseOutput;
    } cases[] = {
            {"<Transform><Invert/><Add>0.5</Add></Transform>", 0.2, 0.3, 0.3, 0.2},
            {"<Transform><IsEqual>3</IsEqual></Transform>", 3, 1, 1, 3},
            {"<Transform><IsEqual>3</IsEqual></Transform>", 2, 0, 0, 0},
            {"<Transform><IsEqual>3</IsEqual></Transform>", 2, 0, -1, 0},
            {"<Transform><Not/></Transform>", 0, 1, 1, 0},
            {"<Transform><Not/></Transform>", 0.5, 0, 0, 1},
            {"<Transform><Not/><Not/></Transform>", 0.5, 1, 1, 1},
            {"<Transform><Not/></Transform>", std::nan(""), 0, 0, 1},
            // Skipped steps: a non-number and a wrong letter case.
            {"<Transform><Add>abc</Add><add>1</add><Add>2</Add></Transform>", 1, 3, 3, 1},
            {"<Transform><!-- nothing --></Transform>", 0.7, 0.7, 0.7, 0.7},
    };
    for (const auto& c : cases) {
        const auto transformer = transformerOf(QString::fromLatin1(c.xml));
        ASSERT_TRUE(transformer) << c.xml;
        EXPECT_DOUBLE_EQ(c.output, transformer->transform(c.input)) << c.xml;
        EXPECT_DOUBLE_EQ(c.inverseOutput, transformer->transformInverse(c.inverseInput)) << c.xml;
    }
    EXPECT_TRUE(std::signbit(transformerOf(QStringLiteral("<T><Invert/></T>"))->transform(0.0)));
}

TEST(ValueTransformerTest, NoTransformer) {
    EXPECT_FALSE(transformerOf(QStringLiteral("<Transform/>")));
    EXPECT_FALSE(ValueTransformer::parseFromXml(QDomElement(), PlainText()));
    const auto commentsOnly = transformerOf(QStringLiteral("<Transform><!-- c --></Transform>"));
    ASSERT_TRUE(commentsOnly);
    EXPECT_EQ(0u, commentsOnly->stepCount());
}

} // namespace
