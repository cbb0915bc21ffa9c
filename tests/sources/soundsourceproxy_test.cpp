#include "sources/soundsourceproxy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using OpenMode = AudioSource::OpenMode;
using OpenResult = AudioSource::OpenResult;
using ImportResult = MetadataSource::ImportResult;
using Mode = SoundSourceProxy::UpdateTrackFromSourceMode;
using Result = SoundSourceProxy::UpdateTrackFromSourceResult;
using P = SoundSourceProviderPriority;

const QString kFakeType = QStringLiteral("kwfake");

// Binary content that no MIME type claims: the type is the suffix.
const QByteArray kOpaqueContent("\x01\x02\x03\xfe\xff\x00\x7f", 7);

// What the sound sources of one fake provider do.
struct Script {
    bool createFails = false;
    OpenResult strict = OpenResult::Succeeded;
    OpenResult permissive = OpenResult::Succeeded;
    bool readable = true;
    int channels = 2;
    SINT sampleRate = 44100;
    SINT frames = 44100;
    unsigned bitrate = 1411;
    // The tags.
    ImportResult importResult = ImportResult::Unavailable;
    TrackMetadata tags;
    QDateTime synchronizedAt;
    QImage cover;
    std::function<void()> onDestroy;
};

class FakeSoundSource : public SoundSource {
  public:
    FakeSoundSource(const QUrl& url, QString name, const Script& script, QStringList* pEvents) :
            SoundSource(url, kFakeType),
            m_name(std::move(name)),
            m_script(script),
            m_pEvents(pEvents) {
    }
    ~FakeSoundSource() override {
        if (m_script.onDestroy) {
            m_script.onDestroy();
        }
    }

    void close() override {
        // Only the release of an opened decoder counts.
        if (m_opened) {
            m_opened = false;
            m_pEvents->append(m_name + QStringLiteral(":close"));
        }
    }

    std::pair<ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            TrackMetadata* pTrackMetadata,
            QImage* pCoverImage,
            bool /*resetMissingTagMetadata*/) const override {
        m_pEvents->append(m_name + (pCoverImage ? QStringLiteral(":import with cover")
                                                : QStringLiteral(":import")));
        if (m_script.importResult == ImportResult::Failed) {
            // Half-read garbage that the caller must discard.
            pTrackMetadata->refTrackInfo().setTitle(QStringLiteral("garbage"));
        }
        if (m_script.importResult != ImportResult::Succeeded) {
            return {m_script.importResult, m_script.synchronizedAt};
        }
        const TrackInfo& tags = m_script.tags.getTrackInfo();
        TrackInfo* pInfo = pTrackMetadata->ptrTrackInfo();
        if (!tags.getTitle().isEmpty()) {
            pInfo->setTitle(tags.getTitle());
        }
        if (!tags.getArtist().isEmpty()) {
            pInfo->setArtist(tags.getArtist());
        }
        if (!tags.getTrackNumber().isEmpty()) {
            pInfo->setTrackNumber(tags.getTrackNumber());
        }
        pInfo->setTrackTotal(tags.getTrackTotal());
        pInfo->setSeratoTags(tags.getSeratoTags());
        pTrackMetadata->setStreamInfo(m_script.tags.getStreamInfo());
        if (pCoverImage) {
            *pCoverImage = m_script.cover;
        }
        return {ImportResult::Succeeded, m_script.synchronizedAt};
    }

  protected:
    OpenResult tryOpen(OpenMode mode, const OpenParams& /*params*/) override {
        m_pEvents->append(m_name + (mode == OpenMode::Strict ? QStringLiteral(":open Strict")
                                                             : QStringLiteral(":open Permissive")));
        const OpenResult result = mode == OpenMode::Strict ? m_script.strict : m_script.permissive;
        if (result != OpenResult::Succeeded) {
            return result;
        }
        initChannelCountOnce(m_script.channels);
        initSampleRateOnce(m_script.sampleRate);
        initBitrateOnce(audio::Bitrate(m_script.bitrate));
        initFrameIndexRangeOnce(IndexRange::forward(0, m_script.frames));
        m_opened = true;
        return result;
    }

    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override {
        m_pEvents->append(m_name + QStringLiteral(":read"));
        const IndexRange requested = sampleFrames.frameIndexRange();
        if (!m_script.readable) {
            return ReadableSampleFrames(IndexRange::forward(requested.start(), 0));
        }
        const SINT samples = getSignalInfo().frames2samples(requested.length());
        std::fill(sampleFrames.writableData(), sampleFrames.writableData() + samples, 0.25f);
        return ReadableSampleFrames(
                requested, SampleBuffer::ReadableSlice(sampleFrames.writableData(), samples));
    }

  private:
    const QString m_name;
    const Script m_script;
    QStringList* const m_pEvents;
    bool m_opened = false;
};

class FakeProvider : public SoundSourceProvider {
  public:
    FakeProvider(QString name, P priority, Script script, QStringList* pEvents) :
            m_name(std::move(name)),
            m_priority(priority),
            m_script(std::move(script)),
            m_pEvents(pEvents) {
    }
    QString getDisplayName() const override {
        return m_name;
    }
    QStringList getSupportedFileTypes() const override {
        return {kFakeType};
    }
    SoundSourceProviderPriority getPriorityHint(const QString&) const override {
        return m_priority;
    }
    SoundSourcePointer newSoundSource(const QUrl& url) override {
        if (m_script.createFails) {
            m_pEvents->append(m_name + QStringLiteral(":no source"));
            return nullptr;
        }
        m_pEvents->append(m_name + QStringLiteral(":create"));
        return std::make_shared<FakeSoundSource>(url, m_name, m_script, m_pEvents);
    }

  private:
    const QString m_name;
    const P m_priority;
    const Script m_script;
    QStringList* const m_pEvents;
};

struct FakeDecoder {
    const char* name;
    Script script;
};

class SoundSourceProxyTest : public testing::Test {
  protected:
    // Providers in the order of preference (the first has the highest
    // priority).
    void setUpProviders(const std::vector<FakeDecoder>& decoders) {
        int priority = static_cast<int>(P::Highest);
        for (const auto& decoder : decoders) {
            ASSERT_GE(priority, static_cast<int>(P::Lowest));
            m_registry.registerProvider(
                    std::make_shared<FakeProvider>(QString::fromLatin1(decoder.name),
                            static_cast<P>(priority--), decoder.script, &m_events));
        }
    }

    QString writeTrackFile(const QString& fileName = QStringLiteral("track.kwfake")) {
        return m_tempDir.writeFile(fileName, kOpaqueContent);
    }

    TrackPointer newTrack(const QString& fileName = QStringLiteral("track.kwfake")) {
        return Track::newTemporary(writeTrackFile(fileName));
    }

    // The proxy's warnings with the file's quoted path in place of "%f".
    static QStringList proxyWarnings(const test::LogCapture& capture) {
        QStringList warnings;
        for (const auto& message : capture.messages()) {
            if (message.type == QtWarningMsg &&
                    message.text.startsWith(QLatin1String("SoundSourceProxy - "))) {
                warnings.append(message.text.mid(19));
            }
        }
        return warnings;
    }
    QStringList expandPath(QStringList lines, const QString& path) const {
        for (QString& line : lines) {
            line.replace(QLatin1String("%f"), QLatin1Char('"') + path + QLatin1Char('"'));
        }
        return lines;
    }

    test::TempDir m_tempDir;
    SoundSourceProviderRegistry m_registry;
    QStringList m_events;
};

Script opens(OpenResult strict, OpenResult permissive) {
    Script script;
    script.strict = strict;
    script.permissive = permissive;
    return script;
}

Script noSource() {
    Script script;
    script.createFails = true;
    return script;
}

Script unreadable() {
    Script script;
    script.readable = false;
    return script;
}

TEST_F(SoundSourceProxyTest, openingFallsBackAcrossProvidersAndModes) {
    constexpr auto S = OpenResult::Succeeded;
    constexpr auto A = OpenResult::Aborted;
    constexpr auto F = OpenResult::Failed;
    Script emptyStream;
    emptyStream.frames = 0;
    const struct {
        const char* name;
        std::vector<FakeDecoder> decoders;
        bool opened;
        const char* provider;  // the provider that opened, or none
        QStringList events;
        QStringList warnings;
    } cases[] = {
            {"the first declines, the second opens", {{"A", opens(A, S)}, {"B", opens(S, S)}}, true,
                    "B", {"A:create", "A:open Strict", "B:create", "B:open Strict", "B:read"},
                    {"Failed to open file %f with provider \"A\" using mode Strict"}},
            {"all decline in both modes: 2n attempts",
                    {{"A", opens(A, A)}, {"B", opens(A, A)}, {"C", opens(A, A)}}, false, nullptr,
                    {"A:create", "A:open Strict", "B:create", "B:open Strict", "C:create",
                            "C:open Strict", "A:create", "A:open Permissive", "B:create",
                            "B:open Permissive", "C:create", "C:open Permissive"},
                    {"Failed to open file %f with provider \"A\" using mode Strict",
                            "Failed to open file %f with provider \"B\" using mode Strict",
                            "Failed to open file %f with provider \"C\" using mode Strict",
                            "Failed to open file %f with provider \"A\" using mode Permissive",
                            "Failed to open file %f with provider \"B\" using mode Permissive",
                            "Failed to open file %f with provider \"C\" using mode Permissive",
                            "Giving up to open file %f after 6 unsuccessful attempts"}},
            {"the strict pass starts at the selected provider, the permissive at the head",
                    {{"A", noSource()}, {"B", opens(A, A)}, {"C", opens(F, A)}}, false, nullptr,
                    {"A:no source", "B:create", "B:open Strict", "C:create", "C:open Strict",
                            "A:no source"},
                    {"SoundSourceProvider \"A\" failed to create a SoundSource for file %f",
                            "Failed to open file %f with provider \"B\" using mode Strict",
                            "Failed to open file %f with provider \"C\" using mode Strict",
                            "SoundSourceProvider \"A\" failed to create a SoundSource for file %f",
                            "Giving up to open file %f after 2 unsuccessful attempts"}},
            {"a permissive failure ends at once", {{"A", opens(A, F)}, {"B", opens(A, S)}}, false,
                    "A",
                    {"A:create", "A:open Strict", "B:create", "B:open Strict", "A:create",
                            "A:open Permissive"},
                    {"Failed to open file %f with provider \"A\" using mode Strict",
                            "Failed to open file %f with provider \"B\" using mode Strict",
                            "Failed to open file %f with provider \"A\" using mode Permissive"}},
            {"a permissive abort goes on", {{"A", opens(A, A)}, {"B", opens(A, S)}}, true, "B",
                    {"A:create", "A:open Strict", "B:create", "B:open Strict", "A:create",
                            "A:open Permissive", "B:create", "B:open Permissive", "B:read"},
                    {"Failed to open file %f with provider \"A\" using mode Strict",
                            "Failed to open file %f with provider \"B\" using mode Strict",
                            "Failed to open file %f with provider \"A\" using mode Permissive"}},
            {"a failed read test closes the source and tries the next in the same mode",
                    {{"A", unreadable()}, {"B", opens(S, S)}}, true, "B",
                    {"A:create", "A:open Strict", "A:read", "A:close", "B:create", "B:open Strict",
                            "B:read"},
                    {"Failed to read file %f with provider \"A\""}},
            {"an empty stream passes the read test", {{"A", emptyStream}}, true, "A",
                    {"A:create", "A:open Strict"}, {}},
            {"no provider creates a source", {{"A", noSource()}}, false, nullptr, {"A:no source"},
                    {"SoundSourceProvider \"A\" failed to create a SoundSource for file %f",
                            "No SoundSourceProvider for file %f",
                            "Giving up to open file %f after 0 unsuccessful attempts"}},
    };
    const QString path = writeTrackFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        m_events.clear();
        setUpProviders(c.decoders);
        test::LogCapture capture;
        const TrackPointer pTrack = Track::newTemporary(path);
        SoundSourceProxy proxy(pTrack, m_registry);
        const AudioSourcePointer pAudioSource = proxy.openAudioSource();
        EXPECT_EQ(c.opened, pAudioSource != nullptr);
        EXPECT_EQ(c.events, m_events);
        EXPECT_EQ(expandPath(c.warnings, path), proxyWarnings(capture));
        EXPECT_EQ(c.provider ? QString::fromLatin1(c.provider) : QString(),
                proxy.getProvider() ? proxy.getProvider()->getDisplayName() : QString());
        // The track itself refuses the empty duration of an empty stream.
        for (const auto& debugAssert : capture.debugAsserts()) {
            EXPECT_FALSE(debugAssert.text.contains(QLatin1String("soundsourceproxy")))
                    << debugAssert.text.toStdString();
        }
    }
}

TEST_F(SoundSourceProxyTest, withoutTrackNothingIsOpened) {
    setUpProviders({{"A", Script()}});
    {
        test::LogCapture capture;
        SoundSourceProxy proxy(TrackPointer(), m_registry);
        EXPECT_TRUE(proxy.getUrl().isEmpty());
        EXPECT_FALSE(proxy.getSoundSource());
        EXPECT_TRUE(capture.messages().isEmpty());
        EXPECT_FALSE(proxy.openAudioSource());
        ASSERT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.debugAsserts().first().text.contains(QLatin1String("m_pTrack")));
    }
    {
        const QString path = writeTrackFile();
        SoundSourceProxy proxy(QUrl::fromLocalFile(path), m_registry);
        EXPECT_TRUE(proxy.getSoundSource());
        test::LogCapture capture;
        EXPECT_FALSE(proxy.openAudioSource());
        EXPECT_EQ(1, capture.debugAsserts().size());
        // Created, never opened.
        EXPECT_EQ(QStringList{QStringLiteral("A:create")}, m_events);
    }
}

TEST_F(SoundSourceProxyTest, unknownAndUnsupportedTypes) {
    setUpProviders({{"A", Script()}});
    const struct {
        const char* name;
        const char* fileName;
        const char* warning;
    } cases[] = {
            {"unsupported", "track.kwnone", "Unsupported file type:"},
            {"undetectable", "noextension", "Unknown file type:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackPointer pTrack = newTrack(QString::fromLatin1(c.fileName));
        const QUrl url = pTrack->getFileInfo().toQUrl();
        test::LogCapture capture;
        SoundSourceProxy proxy(pTrack, m_registry);
        EXPECT_FALSE(proxy.openAudioSource());
        // The full URL form, then the lines with the local path.
        EXPECT_EQ(expandPath({QString::fromLatin1(c.warning) + QLatin1Char(' ') + QLatin1Char('"') +
                                             url.toString() + QLatin1Char('"'),
                                     "No SoundSourceProvider for file %f",
                                     "Giving up to open file %f after 0 unsuccessful attempts"},
                          url.toLocalFile()),
                proxyWarnings(capture));
        EXPECT_TRUE(m_events.isEmpty());
    }
}

TEST_F(SoundSourceProxyTest, durationHandedToTheTrack) {
    const struct {
        SINT frames;
        SINT sampleRate;
        qint64 nanos;
    } cases[] = {
            {44100, 44100, 1000000000},
            {44101, 44100, 1000022675},  // truncated, not rounded
            {0, 48000, 0},
            // Long enough that frames times 10^9 does not fit into 64 bits.
            {10000000000, 44100, 226757369614512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        m_registry = SoundSourceProviderRegistry();
        Script script;
        script.frames = c.frames;
        script.sampleRate = c.sampleRate;
        setUpProviders({{"A", script}});
        const TrackPointer pTrack = newTrack();
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;  // the empty stream warns
        const AudioSourcePointer pAudioSource = proxy.openAudioSource();
        ASSERT_TRUE(pAudioSource);
        const audio::StreamInfo streamInfo = pTrack->getMetadata().getStreamInfo();
        EXPECT_EQ(c.nanos, streamInfo.getDuration().toIntegerNanos());
        EXPECT_EQ(audio::SampleRate(static_cast<audio::SampleRate::value_t>(c.sampleRate)),
                streamInfo.getSignalInfo().getSampleRate());
        EXPECT_EQ(audio::Bitrate(1411), streamInfo.getBitrate());
        EXPECT_EQ(IndexRange::forward(0, c.frames), pAudioSource->frameIndexRange());
        EXPECT_TRUE(pTrack->hasStreamInfoFromSource());
    }
}

TEST_F(SoundSourceProxyTest, audioSourceKeepsTheTrackUntilTheDecoderIsGone) {
    std::weak_ptr<Track> weakTrack;
    bool trackAliveWhenDecoderDestroyed = false;
    Script script;
    script.onDestroy = [&] { trackAliveWhenDecoderDestroyed = !weakTrack.expired(); };
    setUpProviders({{"A", script}});
    AudioSourcePointer pAudioSource;
    {
        const TrackPointer pTrack = newTrack();
        weakTrack = pTrack;
        SoundSourceProxy proxy(pTrack, m_registry);
        pAudioSource = proxy.openAudioSource(AudioSource::OpenParams(audio::ChannelCount(2)));
        ASSERT_TRUE(pAudioSource);
    }
    EXPECT_FALSE(weakTrack.expired());
    std::vector<CSAMPLE> buffer(20);
    const auto read = pAudioSource->readSampleFrames(WritableSampleFrames(
            IndexRange::forward(100, 10), SampleBuffer::WritableSlice(buffer.data(), 20)));
    EXPECT_EQ(IndexRange::forward(100, 10), read.frameIndexRange());
    EXPECT_EQ(0.25f, buffer[19]);
    pAudioSource->close();
    EXPECT_EQ(QStringLiteral("A:close"), m_events.last());
    pAudioSource.reset();
    EXPECT_TRUE(trackAliveWhenDecoderDestroyed);
    EXPECT_TRUE(weakTrack.expired());
}

TEST_F(SoundSourceProxyTest, openingTwiceUsesAFreshSource) {
    setUpProviders({{"A", Script()}});
    const TrackPointer pTrack = newTrack();
    SoundSourceProxy proxy(pTrack, m_registry);
    const AudioSourcePointer pFirst = proxy.openAudioSource();
    ASSERT_TRUE(pFirst);
    pFirst->close();
    // A sound source opens once; opening again must not reuse it.
    const AudioSourcePointer pSecond =
            proxy.openAudioSource(AudioSource::OpenParams(audio::ChannelCount(1)));
    ASSERT_TRUE(pSecond);
    EXPECT_EQ((QStringList{"A:create", "A:open Strict", "A:read", "A:close", "A:create",
                      "A:open Strict", "A:read"}),
            m_events);
}

// ---- track metadata ----

TrackMetadata tagsWith(const char* artist, const char* title, const char* trackNumber = "") {
    TrackMetadata tags;
    tags.refTrackInfo().setArtist(QString::fromUtf8(artist));
    tags.refTrackInfo().setTitle(QString::fromUtf8(title));
    tags.refTrackInfo().setTrackNumber(QString::fromUtf8(trackNumber));
    return tags;
}

class SoundSourceProxyMetadataTest : public SoundSourceProxyTest {
  protected:
    QDateTime fileTime(const TrackPointer& pTrack) const {
        return MetadataSource::getFileSynchronizedAt(pTrack->getFileInfo().toQFile());
    }

    // The track as if its tags had been imported at the given time.
    static void markImported(const TrackPointer& pTrack,
            const TrackMetadata& metadata,
            const QDateTime& synchronizedAt) {
        pTrack->replaceMetadataFromSource(metadata, synchronizedAt);
    }

    Script taggedFile(const TrackMetadata& tags, const TrackPointer& pTrack) const {
        Script script;
        script.importResult = ImportResult::Succeeded;
        script.tags = tags;
        script.synchronizedAt = fileTime(pTrack);
        return script;
    }

    static QImage coverImage() {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(QColor(200, 10, 10));
        return image;
    }
};

TEST_F(SoundSourceProxyMetadataTest, modesDecideAboutAFullImport) {
    enum class State { NeverImported, UpToDate, ModifiedSinceImport };
    const struct {
        const char* name;
        State state;
        Mode mode;
        Result result;
        const char* title;
    } cases[] = {
            {"once, never imported", State::NeverImported, Mode::Once,
                    Result::MetadataImportedAndUpdated, "File title"},
            {"once, imported before", State::UpToDate, Mode::Once,
                    Result::ExtraMetadataImportedAndMerged, "Own title"},
            {"once, modified since", State::ModifiedSinceImport, Mode::Once,
                    Result::ExtraMetadataImportedAndMerged, "Own title"},
            {"newer, never imported", State::NeverImported, Mode::Newer, Result::NotUpdated, ""},
            {"newer, up to date", State::UpToDate, Mode::Newer,
                    Result::ExtraMetadataImportedAndMerged, "Own title"},
            {"newer, modified since", State::ModifiedSinceImport, Mode::Newer,
                    Result::MetadataImportedAndUpdated, "File title"},
            {"always, never imported", State::NeverImported, Mode::Always,
                    Result::MetadataImportedAndUpdated, "File title"},
            {"always, up to date", State::UpToDate, Mode::Always,
                    Result::MetadataImportedAndUpdated, "File title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        m_events.clear();
        const TrackPointer pTrack = newTrack();
        if (c.state != State::NeverImported) {
            TrackMetadata own = tagsWith("Own artist", "Own title");
            // A track of an older library version: the track total is
            // still to be merged from the file.
            own.refTrackInfo().setTrackTotal(TrackRecord::kTrackTotalPlaceholder);
            markImported(pTrack, own,
                    c.state == State::UpToDate ? fileTime(pTrack) : fileTime(pTrack).addSecs(-60));
        }
        Script script = taggedFile(tagsWith("File artist", "File title", "7"), pTrack);
        script.cover = coverImage();
        setUpProviders({{"A", script}});
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;
        EXPECT_EQ(c.result, proxy.updateTrackFromSource(c.mode, SyncTrackMetadataParams()));
        EXPECT_EQ(QString::fromUtf8(c.title), pTrack->getTitle());
        const bool full = c.result == Result::MetadataImportedAndUpdated;
        EXPECT_TRUE(m_events.contains(
                full ? QStringLiteral("A:import with cover") : QStringLiteral("A:import")));
        // Only a full import touches the cover.
        EXPECT_EQ(full ? CoverInfo::GUESSED : CoverInfo::UNKNOWN, pTrack->getCoverInfo().source);
        EXPECT_EQ(full ? CoverInfo::METADATA : CoverInfo::NONE, pTrack->getCoverInfo().type);
        if (c.result == Result::ExtraMetadataImportedAndMerged) {
            EXPECT_EQ(QStringLiteral("7"), pTrack->getTrackNumber());
        }
        EXPECT_EQ(kFakeType, pTrack->getType());
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST_F(SoundSourceProxyMetadataTest, userSelectedCoverFileIsKept) {
    const TrackPointer pTrack = newTrack();
    markImported(pTrack, tagsWith("Own artist", "Own title"), fileTime(pTrack));
    CoverInfoRelative userCover;
    userCover.source = CoverInfo::USER_SELECTED;
    userCover.type = CoverInfo::FILE;
    userCover.coverLocation = QStringLiteral("mine.jpg");
    pTrack->setCoverInfo(userCover);
    Script script = taggedFile(tagsWith("File artist", "File title"), pTrack);
    script.cover = coverImage();
    setUpProviders({{"A", script}});
    SoundSourceProxy proxy(pTrack, m_registry);
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
    EXPECT_EQ(QStringLiteral("File title"), pTrack->getTitle());
    EXPECT_TRUE(m_events.contains(QStringLiteral("A:import")));
    EXPECT_FALSE(m_events.contains(QStringLiteral("A:import with cover")));
    EXPECT_EQ(userCover, pTrack->getCoverInfo());
}

TEST_F(SoundSourceProxyMetadataTest, missingTitleIsParsedFromTheFileName) {
    const struct {
        const char* name;
        const char* artistTag;
        const char* line;
        const char* artist;
        const char* title;
    } cases[] = {
            {"neither artist nor title", "",
                    "Parsing missing artist/title from file name:", "Some Artist", "Some Title"},
            {"an artist but no title", "Tagged Artist", "Parsing missing title from file name:",
                    "Tagged Artist", "Some Artist - Some Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        const TrackPointer pTrack = newTrack(QStringLiteral("Some Artist - Some Title.kwfake"));
        setUpProviders({{"A", taggedFile(tagsWith(c.artistTag, ""), pTrack)}});
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;
        EXPECT_EQ(Result::MetadataImportedAndUpdated,
                proxy.updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
        EXPECT_EQ(QString::fromUtf8(c.artist), pTrack->getArtist());
        EXPECT_EQ(QString::fromUtf8(c.title), pTrack->getTitle());
        EXPECT_TRUE(capture.contains(QtInfoMsg,
                QStringLiteral("SoundSourceProxy - %1 \"%2\"")
                        .arg(QString::fromLatin1(c.line), pTrack->getFileInfo().location())));
    }
}

TEST_F(SoundSourceProxyMetadataTest, failedImportIsRecovered) {
    const struct {
        const char* name;
        const char* fileName;
        Result result;
        const char* title;
    } cases[] = {
            {"no title from the name either", "track.kwfake", Result::MetadataImportFailed,
                    "Own title"},
            // The track's own title is empty: the file name gives one.
            {"a title from the file name", "Artist - Song.kwfake",
                    Result::MetadataImportedAndUpdated, "Song"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        const TrackPointer pTrack = newTrack(QString::fromLatin1(c.fileName));
        const bool hasOwnTitle = c.result == Result::MetadataImportFailed;
        markImported(pTrack, tagsWith("", hasOwnTitle ? "Own title" : ""),
                fileTime(pTrack).addSecs(-60));
        Script script;
        script.importResult = ImportResult::Failed;
        script.synchronizedAt = fileTime(pTrack);
        setUpProviders({{"A", script}});
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;
        EXPECT_EQ(c.result, proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
        // Nothing of the failed read reaches the track.
        EXPECT_EQ(QString::fromUtf8(c.title), pTrack->getTitle());
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                QStringLiteral("SoundSourceProxy - Failed to import track metadata and embedded "
                               "cover art from file \"%1\"")
                        .arg(pTrack->getFileInfo().location())));
    }
}

TEST_F(SoundSourceProxyMetadataTest, unavailableTagsFailAFullImportOnly) {
    const TrackPointer pTrack = newTrack();
    Script script;  // tags unavailable, no time
    setUpProviders({{"A", script}});
    SoundSourceProxy proxy(pTrack, m_registry);
    EXPECT_EQ(Result::MetadataImportFailed,
            proxy.updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
    EXPECT_EQ(Result::NotUpdated,
            proxy.updateTrackFromSource(Mode::Newer, SyncTrackMetadataParams()));
    // Only the file type changed.
    EXPECT_EQ(kFakeType, pTrack->getType());
    EXPECT_TRUE(pTrack->getTitle().isEmpty());
}

TEST_F(SoundSourceProxyMetadataTest, fileTypeUpdate) {
    const struct {
        const char* name;
        const char* storedType;
        bool warned;
    } cases[] = {
            {"another type", "mp3", true},
            {"no type yet", "", false},
            {"the same type", "kwfake", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        const TrackPointer pTrack = newTrack();
        pTrack->setType(QString::fromLatin1(c.storedType));
        setUpProviders({{"A", Script()}});
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;
        proxy.updateTrackFromSource(Mode::Newer, SyncTrackMetadataParams());
        EXPECT_EQ(kFakeType, pTrack->getType());
        EXPECT_EQ(c.warned,
                capture.contains(QtWarningMsg,
                        QStringLiteral("SoundSourceProxy - File type updated from \"mp3\" to "
                                       "\"kwfake\" for file \"%1\"")
                                .arg(pTrack->getFileInfo().location())));
        if (!c.warned) {
            EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("File type updated")));
        }
    }
}

TEST_F(SoundSourceProxyMetadataTest, nothingToUpdate) {
    setUpProviders({{"A", Script()}});
    {
        // A file of a type without decoder.
        const TrackPointer pTrack = newTrack(QStringLiteral("track.kwnone"));
        SoundSourceProxy proxy(pTrack, m_registry);
        test::LogCapture capture;
        EXPECT_EQ(Result::NotUpdated,
                proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, QStringLiteral("Unable to update track from unsupported file type")));
        EXPECT_TRUE(pTrack->getType().isEmpty());
    }
    {
        // The file went away after the import.
        const TrackPointer pTrack = newTrack(QStringLiteral("gone.kwfake"));
        markImported(pTrack, tagsWith("Own artist", "Own title"), fileTime(pTrack));
        SoundSourceProxy proxy(pTrack, m_registry);
        ASSERT_TRUE(QFile::remove(pTrack->getFileInfo().location()));
        test::LogCapture capture;
        EXPECT_EQ(Result::NotUpdated,
                proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                QStringLiteral("SoundSourceProxy - Unable to update track from missing or "
                               "inaccessible file \"%1\"")
                        .arg(pTrack->getFileInfo().toQUrl().toString())));
        EXPECT_EQ(QStringLiteral("Own title"), pTrack->getTitle());
    }
}

TEST_F(SoundSourceProxyMetadataTest, decoderStreamPropertiesWinOverTags) {
    const TrackPointer pTrack = newTrack();
    TrackMetadata tags = tagsWith("Artist", "Title");
    tags.setStreamInfo(
            audio::StreamInfo(audio::SignalInfo(audio::ChannelCount(1), audio::SampleRate(22050)),
                    audio::Bitrate(64), Duration::fromSeconds(300)));
    Script script = taggedFile(tags, pTrack);
    script.channels = 2;
    script.sampleRate = 48000;
    script.frames = 96000;
    script.bitrate = 320;
    setUpProviders({{"A", script}});
    SoundSourceProxy proxy(pTrack, m_registry);
    ASSERT_TRUE(proxy.openAudioSource());
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
    const audio::StreamInfo streamInfo = pTrack->getMetadata().getStreamInfo();
    EXPECT_EQ(audio::ChannelCount(2), streamInfo.getSignalInfo().getChannelCount());
    EXPECT_EQ(audio::SampleRate(48000), streamInfo.getSignalInfo().getSampleRate());
    EXPECT_EQ(Duration::fromSeconds(2), streamInfo.getDuration());
    EXPECT_EQ(audio::Bitrate(320), streamInfo.getBitrate());
    EXPECT_EQ(QStringLiteral("Title"), pTrack->getTitle());
}

TEST_F(SoundSourceProxyMetadataTest, localSynchronizationTimeIsConvertedToUtc) {
    const TrackPointer pTrack = newTrack();
    Script script = taggedFile(tagsWith("Artist", "Title"), pTrack);
    script.synchronizedAt = script.synchronizedAt.toOffsetFromUtc(3600);
    setUpProviders({{"A", script}});
    SoundSourceProxy proxy(pTrack, m_registry);
    test::LogCapture capture;
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
    EXPECT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Converting source synchronization time to UTC:")));
    EXPECT_EQ(Qt::UTC, pTrack->getSourceSynchronizedAt().timeSpec());
    EXPECT_EQ(fileTime(pTrack), pTrack->getSourceSynchronizedAt());
}

TEST_F(SoundSourceProxyMetadataTest, seratoTagsOfAModifiedFile) {
    const struct {
        const char* name;
        bool importedBefore;
        bool syncSerato;
        bool colorTaken;
    } cases[] = {
            {"modified since the import, Serato synchronisation off", true, false, false},
            {"modified since the import, Serato synchronisation on", true, true, true},
            {"never imported", false, false, true},
    };
    const RgbColor::optional_t seratoColor = RgbColor::optional(0xCC0000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_registry = SoundSourceProviderRegistry();
        const TrackPointer pTrack = newTrack();
        if (c.importedBefore) {
            markImported(
                    pTrack, tagsWith("Own artist", "Own title"), fileTime(pTrack).addSecs(-60));
        }
        TrackMetadata tags = tagsWith("File artist", "File title");
        tags.refTrackInfo().ptrSeratoTags()->setTrackColor(seratoColor);
        ASSERT_EQ(seratoColor, tags.getTrackInfo().getSeratoTags().getTrackColor());
        setUpProviders({{"A", taggedFile(tags, pTrack)}});
        SoundSourceProxy proxy(pTrack, m_registry);
        SyncTrackMetadataParams params;
        params.syncSeratoMetadata = c.syncSerato;
        EXPECT_EQ(Result::MetadataImportedAndUpdated,
                proxy.updateTrackFromSource(c.importedBefore ? Mode::Newer : Mode::Once, params));
        EXPECT_EQ(QStringLiteral("File title"), pTrack->getTitle());
        EXPECT_EQ(c.colorTaken ? seratoColor : RgbColor::nullopt(), pTrack->getColor());
        EXPECT_EQ(c.colorTaken,
                pTrack->getMetadata().getTrackInfo().getSeratoTags().getTrackColor().has_value());
    }
}

// Beats waiting for the stream's sample rate.
class PendingBeatsImporter : public BeatsImporter {
  public:
    bool isEmpty() const override {
        return m_imported;
    }
    BeatsPointer importBeatsAndApplyTimingOffset(
            const QString&, const QString&, const audio::StreamInfo& streamInfo) override {
        m_imported = true;
        sampleRate = streamInfo.getSignalInfo().getSampleRate();
        return nullptr;
    }
    audio::SampleRate sampleRate;

  private:
    bool m_imported = false;
};

TEST_F(SoundSourceProxyMetadataTest, pendingBeatsImportIsFinishedByOpening) {
    const TrackPointer pTrack = newTrack();
    const auto pImporter = std::make_shared<PendingBeatsImporter>();
    ASSERT_EQ(Track::ImportStatus::Pending, pTrack->tryImportBeats(pImporter, false));
    Script script = taggedFile(tagsWith("Artist", "Title"), pTrack);
    script.sampleRate = 48000;
    setUpProviders({{"A", script}});
    SoundSourceProxy proxy(pTrack, m_registry);
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
    EXPECT_EQ(Track::ImportStatus::Complete, pTrack->getBeatsImportStatus());
    EXPECT_EQ(audio::SampleRate(48000), pImporter->sampleRate);
    // Opened once and closed again.
    EXPECT_EQ(1, m_events.count(QStringLiteral("A:open Strict")));
    EXPECT_EQ(QStringLiteral("A:close"), m_events.last());
    // The proxy still opens afterwards.
    EXPECT_TRUE(proxy.openAudioSource());
}

}  // namespace
}  // namespace kwelo
