// Every decoder: a closed source reads nothing. Callers such as the stem
// decoder may still hold one after a failed open.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decodertest.h"
#include "moduletest.h"
#include "sources/soundsourcecoreaudio.h"
#include "sources/soundsourceffmpeg.h"
#include "sources/soundsourceflac.h"
#include "sources/soundsourcemodplug.h"
#include "sources/soundsourceoggvorbis.h"
#include "sources/soundsourceopus.h"
#include "sources/soundsourcesndfile.h"
#include "sources/soundsourcewv.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

std::vector<float> readAt(AudioSource* pSource, SINT start, SINT count, IndexRange* pRange) {
    std::vector<float> buffer(count * 2, -7.0f);
    const auto result = pSource->readSampleFrames(
            WritableSampleFrames(IndexRange::forward(start, count),
                    SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    *pRange = result.frameIndexRange();
    if (result.frameIndexRange().empty()) {
        return {};
    }
    return std::vector<float>(result.readableData(),
            result.readableData() + result.frameIndexRange().length() * 2);
}

TEST(ClosedSoundSourceTest, readsNothing) {
    KWELO_REQUIRE_TOOLS("sox", "flac", "oggenc", "opusenc", "wavpack", "lame");
    const test::TempDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::runTool(QStringLiteral("sox"),
            {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}));
    const auto made = [&](const QString& name, const QString& tool, const QStringList& args) {
        return test::runTool(tool, args) ? dir.filePath(name) : QString();
    };
    // Rendered whole at the open: reads come from memory, not the decoder.
    test::configureModPlug(test::kDefaultModuleLimit);
    const QString module = dir.writeFile(QStringLiteral("tune.mod"), test::makeModule());
    const struct {
        const char* name;
        QString path;
        std::shared_ptr<SoundSourceProvider> pProvider;
    } cases[] = {
            {"libsndfile", wav, std::make_shared<SoundSourceProviderSndFile>()},
            {"FLAC",
                    made("tone.flac", "flac", {"-s", "-f", "-o", dir.filePath("tone.flac"), wav}),
                    std::make_shared<SoundSourceProviderFLAC>()},
            {"Vorbis",
                    made("tone.ogg", "oggenc", {"-Q", "-o", dir.filePath("tone.ogg"), wav}),
                    std::make_shared<SoundSourceProviderOggVorbis>()},
            {"Opus",
                    made("tone.opus", "opusenc", {"--quiet", wav, dir.filePath("tone.opus")}),
                    std::make_shared<SoundSourceProviderOpus>()},
            {"WavPack",
                    made("tone.wv", "wavpack", {"-q", "-y", "-o", dir.filePath("tone.wv"), wav}),
                    std::make_shared<SoundSourceProviderWV>()},
            {"FFmpeg", made("tone.mp3", "lame", {"--quiet", wav, dir.filePath("tone.mp3")}),
                    std::make_shared<SoundSourceProviderFFmpeg>()},
            {"CoreAudio layer", dir.filePath("tone.mp3"),
                    std::make_shared<SoundSourceProviderCoreAudio>()},
            {"ModPlug", module, std::make_shared<SoundSourceProviderModPlug>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        const SoundSourcePointer pSource = c.pProvider->newSoundSource(QUrl::fromLocalFile(c.path));
        ASSERT_EQ(AudioSource::OpenResult::Succeeded, pSource->open(AudioSource::OpenMode::Strict));
        const SINT start = pSource->frameIndexMin() + 20000;
        IndexRange range;
        EXPECT_FALSE(readAt(pSource.get(), start, 4096, &range).empty());
        ASSERT_EQ(IndexRange::forward(start, 4096), range);

        pSource->close();
        EXPECT_TRUE(readAt(pSource.get(), start, 4096, &range).empty());
        EXPECT_TRUE(range.empty());
    }
}

} // namespace
} // namespace kwelo
