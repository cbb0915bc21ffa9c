#include "sources/soundsourceproviderregistry.h"

#include <gtest/gtest.h>

#include <QDebug>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo {
namespace {

using P = SoundSourceProviderPriority;

class FakeProvider : public SoundSourceProvider {
  public:
    FakeProvider(QString name, QStringList types, QMap<QString, P> priorities = {}) :
            m_name(std::move(name)),
            m_types(std::move(types)),
            m_priorities(std::move(priorities)) {
    }
    QString getDisplayName() const override {
        return m_name;
    }
    QStringList getSupportedFileTypes() const override {
        return m_types;
    }
    SoundSourceProviderPriority getPriorityHint(const QString& fileType) const override {
        return m_priorities.value(fileType, SoundSourceProvider::getPriorityHint(fileType));
    }
    SoundSourcePointer newSoundSource(const QUrl&) override {
        return nullptr;
    }

  private:
    QString m_name;
    QStringList m_types;
    QMap<QString, P> m_priorities;
};

SoundSourceProviderPointer provider(
        const QString& name, const QStringList& types, QMap<QString, P> priorities = {}) {
    return std::make_shared<FakeProvider>(name, types, std::move(priorities));
}

QStringList namesFor(const SoundSourceProviderRegistry& registry, const QString& fileType) {
    QStringList names;
    for (const auto& registration : registry.getRegistrationsForFileType(fileType)) {
        names << registration.getProvider()->getDisplayName();
    }
    return names;
}

TEST(SoundSourceProviderRegistryTest, ordersByPriorityThenLatestFirst) {
    struct Case {
        const char* what;
        QList<P> priorities; // in registration order, providers "p0", "p1", ...
        QStringList expected;
    };
    const QList<Case> cases = {
            {"higher then lowest", {P::Higher, P::Lowest}, {"p0", "p1"}},
            {"lowest then higher", {P::Lowest, P::Higher}, {"p1", "p0"}},
            {"equal: later first", {P::Default, P::Default}, {"p1", "p0"}},
            {"equal to head becomes head", {P::Higher, P::Lower, P::Higher}, {"p2", "p0", "p1"}},
            {"between two", {P::Highest, P::Lowest, P::Default}, {"p0", "p2", "p1"}},
            {"lower than all appended", {P::Higher, P::Default, P::Lowest}, {"p0", "p1", "p2"}},
            {"equal to a middle one goes before it",
                    {P::Highest, P::Default, P::Lowest, P::Default},
                    {"p0", "p3", "p1", "p2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundSourceProviderRegistry registry;
        for (int i = 0; i < c.priorities.size(); ++i) {
            EXPECT_EQ(1,
                    registry.registerProvider(provider(QStringLiteral("p%1").arg(i),
                            {"mp3"},
                            {{"mp3", c.priorities[i]}})));
        }
        EXPECT_EQ(c.expected, namesFor(registry, "mp3"));
        const auto primary = registry.getPrimaryRegistrationForFileType("mp3");
        ASSERT_TRUE(primary);
        EXPECT_EQ(c.expected.first(), primary->getProvider()->getDisplayName());
        // The list is ordered by descending priority.
        const auto registrations = registry.getRegistrationsForFileType("mp3");
        for (int i = 1; i < registrations.size(); ++i) {
            EXPECT_GE(static_cast<int>(registrations[i - 1].getProviderPriority()),
                    static_cast<int>(registrations[i].getProviderPriority()));
        }
    }
}

TEST(SoundSourceProviderRegistryTest, prioritiesPerTypeAndDefault) {
    SoundSourceProviderRegistry registry;
    EXPECT_EQ(3, registry.registerProvider(provider("a", {"wav", "mp3", "MP3"}, {{"wav", P::Highest}})));
    EXPECT_EQ(1, registry.registerProvider(provider("b", {"mp3"}, {{"mp3", P::Lower}})));
    EXPECT_EQ(QStringList({"MP3", "mp3", "wav"}), registry.getRegisteredFileTypes());
    EXPECT_EQ(P::Highest, registry.getPrimaryRegistrationForFileType("wav")->getProviderPriority());
    // Without an override the priority is the default one.
    EXPECT_EQ(P::Default, registry.getPrimaryRegistrationForFileType("mp3")->getProviderPriority());
    EXPECT_EQ(QStringList({"a", "b"}), namesFor(registry, "mp3"));
    // Keys are case-sensitive.
    EXPECT_EQ(QStringList({"a"}), namesFor(registry, "MP3"));
}

TEST(SoundSourceProviderRegistryTest, unknownTypeHasNoRegistration) {
    SoundSourceProviderRegistry registry;
    registry.registerProvider(provider("a", {"mp3"}));
    test::LogCapture capture;
    EXPECT_TRUE(registry.getRegistrationsForFileType("flac").isEmpty());
    EXPECT_TRUE(capture.contains(QtDebugMsg, "No provider(s) registered for file extension"));
    EXPECT_FALSE(registry.getPrimaryRegistrationForFileType("flac"));
    EXPECT_FALSE(registry.getPrimaryRegistrationForFileType("Mp3"));
}

TEST(SoundSourceProviderRegistryTest, refusedRegistrationsChangeNothing) {
    SoundSourceProviderRegistry registry;
    const auto pA = provider("a", {"mp3"});
    ASSERT_EQ(1, registry.registerProvider(pA));
    {
        test::LogCapture capture;
        EXPECT_EQ(0, registry.registerProvider(pA));
        EXPECT_TRUE(capture.contains(
                QtInfoMsg, "Ignoring repeated registration of the same provider"));
        EXPECT_EQ(1, capture.debugAsserts().size());
    }
    {
        // Refused entirely, even for types the first one does not support.
        test::LogCapture capture;
        EXPECT_EQ(0, registry.registerProvider(provider("a", {"mp3", "flac"})));
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                "Cannot register different providers with the same display name"));
        EXPECT_EQ(1, capture.debugAsserts().size());
    }
    {
        test::LogCapture capture;
        EXPECT_EQ(0, registry.registerProvider(nullptr));
        EXPECT_EQ(0, registry.registerProvider(provider("", {"ogg"})));
        EXPECT_EQ(2, capture.debugAsserts().size());
    }
    EXPECT_EQ(QStringList({"mp3"}), registry.getRegisteredFileTypes());
    EXPECT_EQ(QStringList({"a"}), namesFor(registry, "mp3"));
}

TEST(SoundSourceProviderRegistryTest, providerWithoutTypesIsNotRemembered) {
    SoundSourceProviderRegistry registry;
    {
        test::LogCapture capture;
        EXPECT_EQ(0, registry.registerProvider(provider("a", {})));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "does not support any file extensions"));
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
    EXPECT_TRUE(registry.getRegisteredFileTypes().isEmpty());
    // The name is still free.
    EXPECT_EQ(1, registry.registerProvider(provider("a", {"ogg"})));
}

TEST(SoundSourceProviderRegistryTest, priorityDebugText) {
    const auto text = [](P priority) {
        QString out;
        QDebug(&out) << priority;
        return out.trimmed(); // the stream's usual trailing space
    };
    EXPECT_EQ(QString("1 (lowest)"), text(P::Lowest));
    EXPECT_EQ(QString("2 (lower)"), text(P::Lower));
    EXPECT_EQ(QString("3 (default)"), text(P::Default));
    EXPECT_EQ(QString("4 (higher)"), text(P::Higher));
    EXPECT_EQ(QString("5 (highest)"), text(P::Highest));
    test::LogCapture capture;
    EXPECT_EQ(QString(), text(static_cast<P>(7)));
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts().first().text.contains(
            "unexpected SoundSourceProviderPriority"));
}

} // namespace
} // namespace kwelo
