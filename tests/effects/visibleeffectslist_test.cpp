#include "effects/visibleeffectslist.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>

#include "effects/effectxml.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"

namespace {

using kwelo::test::FakeEffectsBackend;
using kwelo::test::makeFakeManifest;

QStringList idsOf(const QList<EffectManifestPointer>& manifests) {
    QStringList ids;
    for (const auto& pManifest : manifests) {
        ids.append(pManifest ? pManifest->id() : QStringLiteral("<null>"));
    }
    return ids;
}

// An empty text gives the empty document of a missing file.
QDomDocument parse(const QString& text) {
    QDomDocument doc;
    if (!text.isEmpty()) {
        EXPECT_TRUE(doc.setContent(text));
    }
    return doc;
}

class VisibleEffectsListTest : public testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        // Built-in a, b, c (listed by name) and one LV2 plug-in.
        auto pBuiltIn = QSharedPointer<FakeEffectsBackend>::create(EffectBackendType::BuiltIn);
        for (const char* id : {"c", "a", "b"}) {
            pBuiltIn->addPassThroughEffect(makeFakeManifest(
                    QString::fromLatin1(id), QString::fromLatin1(id).toUpper(), 1));
        }
        auto pLV2 = QSharedPointer<FakeEffectsBackend>::create(EffectBackendType::LV2);
        pLV2->addPassThroughEffect(makeFakeManifest(QStringLiteral("http://x/plug"),
                QStringLiteral("Plug"),
                1));
        m_pBackends = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{pBuiltIn, pLV2});
        ASSERT_EQ(idsOf(m_pBackends->getManifests()),
                QStringList({"a", "b", "c", "http://x/plug"}));
    }

    EffectManifestPointer builtIn(const char* id) const {
        return m_pBackends->getManifest(QString::fromLatin1(id), EffectBackendType::BuiltIn);
    }

    QStringList readBack(const QString& text) {
        VisibleEffectsList list;
        QSignalSpy changed(&list, &VisibleEffectsList::visibleEffectsListChanged);
        list.readEffectsXml(parse(text), m_pBackends);
        EXPECT_EQ(changed.count(), 1);
        return idsOf(list.getList());
    }

    EffectsBackendManagerPointer m_pBackends;
};

TEST_F(VisibleEffectsListTest, ReadingPutsBuiltInEffectsTheFileDoesNotKnowInFront) {
    const struct {
        const char* name;
        const char* xml;
        QStringList expected;
    } cases[] = {
            {"no document", "", {"c", "b", "a"}},
            {"no sections", "<KweloEffects/>", {"c", "b", "a"}},
            {"a visible, b hidden",
                    "<KweloEffects>"
                    "<VisibleEffects><Effect><Id>a</Id><BackendType>Built-In</BackendType>"
                    "</Effect></VisibleEffects>"
                    "<HiddenEffects><Effect><Id>b</Id><BackendType>Built-In</BackendType>"
                    "</Effect></HiddenEffects></KweloEffects>",
                    {"c", "a"}},
            {"user order and a plug-in kept, unknown and wrong-backend ids dropped",
                    "<KweloEffects><VisibleEffects>"
                    "<Effect><Id>http://x/plug</Id><BackendType>LV2</BackendType></Effect>"
                    "<Effect><Id>gone</Id><BackendType>Built-In</BackendType></Effect>"
                    "<Effect><Id>c</Id><BackendType>Built-In</BackendType></Effect>"
                    "<Effect><Id>a</Id><BackendType>LV2</BackendType></Effect>"
                    "<Effect><Id>b</Id></Effect>"
                    "</VisibleEffects></KweloEffects>",
                    {"a", "http://x/plug", "c", "b"}},
            {"entries nested at any depth count",
                    "<KweloEffects><HiddenEffects><Group><Effect><Id>a</Id></Effect></Group>"
                    "<Effect><Id>c</Id><BackendType>Unknown</BackendType></Effect>"
                    "</HiddenEffects></KweloEffects>",
                    {"b"}},
            {"only the first direct child of the root is the section",
                    "<KweloEffects><Other><VisibleEffects><Effect><Id>a</Id></Effect>"
                    "</VisibleEffects></Other>"
                    "<HiddenEffects><Effect><Id>a</Id></Effect></HiddenEffects>"
                    "<HiddenEffects><Effect><Id>b</Id></Effect></HiddenEffects>"
                    "</KweloEffects>",
                    {"c", "b"}},
            {"a plug-in the file does not name is not added",
                    "<KweloEffects><VisibleEffects/><HiddenEffects>"
                    "<Effect><Id>a</Id></Effect><Effect><Id>b</Id></Effect>"
                    "<Effect><Id>c</Id></Effect></HiddenEffects></KweloEffects>",
                    {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(readBack(QString::fromLatin1(testCase.xml)), testCase.expected);
    }
}

TEST_F(VisibleEffectsListTest, WalkingTheListWrapsAndMatchesByIdAndBackend) {
    VisibleEffectsList list;
    const auto pA = builtIn("a");
    const auto pB = builtIn("b");
    const auto pC = builtIn("c");
    // The same effect as a, built anew; and an effect of the same id from
    // another backend.
    const auto pACopy = makeFakeManifest(QStringLiteral("a"), QStringLiteral("A"), 1);
    pACopy->setBackendType(EffectBackendType::BuiltIn);
    const auto pAOtherBackend = makeFakeManifest(QStringLiteral("a"), QStringLiteral("A"), 1);
    pAOtherBackend->setBackendType(EffectBackendType::LV2);

    EXPECT_EQ(list.next(pA), nullptr);
    EXPECT_EQ(list.previous(pA), nullptr);
    EXPECT_EQ(list.indexOf(pA), -1);

    list.setList({pA, pB, pC});
    const struct {
        const char* name;
        EffectManifestPointer manifest;
        int index;
        EffectManifestPointer next;
        EffectManifestPointer previous;
    } cases[] = {
            {"first", pA, 0, pB, pC},
            {"middle", pB, 1, pC, pA},
            {"last", pC, 2, pA, pB},
            {"equal copy", pACopy, 0, pB, pC},
            {"other backend", pAOtherBackend, -1, pA, pC},
            {"null", EffectManifestPointer(), -1, pA, pC},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(list.indexOf(testCase.manifest), testCase.index);
        EXPECT_EQ(list.next(testCase.manifest), testCase.next);
        EXPECT_EQ(list.previous(testCase.manifest), testCase.previous);
    }

    list.setList({pA});
    EXPECT_EQ(list.next(pA), pA);
    EXPECT_EQ(list.previous(pA), pA);
}

TEST_F(VisibleEffectsListTest, PositionsOutsideTheListAreClampedWithALoggedCheck) {
    VisibleEffectsList list;
    list.setList({builtIn("a"), builtIn("b")});
    const struct {
        int index;
        const char* expected;
        const char* check; // nullptr: none logged
    } cases[] = {
            {0, "a", nullptr},
            {1, "b", nullptr},
            {-1, "a", "index >= 0"},
            {2, "b", "index < m_list.size()"},
            {100, "b", "index < m_list.size()"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.index);
        kwelo::test::LogCapture log;
        EXPECT_EQ(list.at(testCase.index)->id(), QString::fromLatin1(testCase.expected));
        const auto asserts = log.debugAsserts();
        if (testCase.check) {
            ASSERT_EQ(asserts.size(), 1);
            EXPECT_TRUE(asserts[0].text.contains(QString::fromLatin1(testCase.check)))
                    << asserts[0].text.toStdString();
        } else {
            EXPECT_TRUE(asserts.isEmpty());
        }
    }
    list.setList({});
    kwelo::test::LogCapture log;
    EXPECT_EQ(list.at(0), nullptr);
    EXPECT_EQ(list.at(-3), nullptr);
}

TEST_F(VisibleEffectsListTest, SavingAppendsTheListAndEveryOtherKnownEffectAsHidden) {
    VisibleEffectsList list;
    const auto pPlug = m_pBackends->getManifest(QStringLiteral("http://x/plug"), EffectBackendType::LV2);
    list.setList({builtIn("c"), EffectManifestPointer(), pPlug});

    QDomDocument doc;
    QDomElement root = doc.createElement(EffectXml::kRoot);
    doc.appendChild(root);
    root.appendChild(doc.createElement(QStringLiteral("Earlier")));
    {
        kwelo::test::LogCapture log;
        list.saveEffectsXml(&doc, m_pBackends);
        ASSERT_EQ(log.debugAsserts().size(), 1);
        EXPECT_TRUE(log.debugAsserts()[0].text.contains(QStringLiteral("pManifest")));
    }
    EXPECT_EQ(doc.toString(-1),
            QStringLiteral("<KweloEffects><Earlier/>"
                           "<VisibleEffects>"
                           "<Effect><Id>c</Id><BackendType>Built-In</BackendType></Effect>"
                           "<Effect><Id>http://x/plug</Id><BackendType>LV2</BackendType></Effect>"
                           "</VisibleEffects>"
                           "<HiddenEffects>"
                           "<Effect><Id>a</Id><BackendType>Built-In</BackendType></Effect>"
                           "<Effect><Id>b</Id><BackendType>Built-In</BackendType></Effect>"
                           "</HiddenEffects></KweloEffects>"));

    // Read back, the order holds, and an effect new since the save comes first.
    EXPECT_EQ(readBack(doc.toString()), QStringList({"c", "http://x/plug"}));
}

TEST_F(VisibleEffectsListTest, AnEffectNoLongerOfferedLeavesTheFileAtTheNextSave) {
    VisibleEffectsList list;
    list.readEffectsXml(parse(QStringLiteral("<KweloEffects><VisibleEffects>"
                                             "<Effect><Id>gone</Id></Effect>"
                                             "<Effect><Id>b</Id></Effect></VisibleEffects>"
                                             "<HiddenEffects><Effect><Id>a</Id></Effect>"
                                             "<Effect><Id>c</Id></Effect></HiddenEffects>"
                                             "</KweloEffects>")),
            m_pBackends);
    QDomDocument doc;
    doc.appendChild(doc.createElement(EffectXml::kRoot));
    list.saveEffectsXml(&doc, m_pBackends);
    const QString text = doc.toString(-1);
    EXPECT_FALSE(text.contains(QStringLiteral("gone"))) << text.toStdString();
    EXPECT_EQ(idsOf(VisibleEffectsList::readEffectsList(doc, m_pBackends, EffectXml::kVisibleEffects)),
            QStringList({"b"}));
    EXPECT_EQ(idsOf(VisibleEffectsList::readEffectsList(doc, m_pBackends, EffectXml::kHiddenEffects)),
            QStringList({"a", "c", "http://x/plug"}));
}

} // namespace
