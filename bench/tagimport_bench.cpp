// Tag import of many small files of mixed types against plain TagLib, and
// tag export of a large WAV file against copying it.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

#include "sources/metadatasourcetaglib.h"
#include "util/logging.h"

namespace {

struct FixtureFile {
    const char* name;
    const char* type;
};

constexpr FixtureFile kFixtures[] = {
        {"lame-id3v23.mp3", "mp3"},
        {"id3v2-tyer-tdat.mp3", "mp3"},
        {"ffmpeg-id3v24.mp3", "mp3"},
        {"flac-xiph.flac", "flac"},
        {"ogg-vorbis.ogg", "ogg"},
        {"opus.opus", "opus"},
        {"wavpack.wv", "wv"},
        {"m4a.m4a", "m4a"},
        {"wav-info.wav", "wav"},
        {"aiff-chunks.aiff", "aiff"},
};

constexpr int kFileCount = 1000;

struct MixedFiles {
    QTemporaryDir dir;
    std::vector<std::pair<QString, QString>> files; // path, type

    MixedFiles() {
        const QString fixtureDir = QStringLiteral(KWELO_SOURCE_DIR "/tests/fixtures/tags/");
        for (int i = 0; i < kFileCount; ++i) {
            const FixtureFile& fixture = kFixtures[i % std::size(kFixtures)];
            const QString path = dir.filePath(
                    QString::number(i) + QLatin1Char('-') + QLatin1String(fixture.name));
            QFile::copy(fixtureDir + QLatin1String(fixture.name), path);
            files.emplace_back(path, QLatin1String(fixture.type));
        }
    }
};

MixedFiles& mixedFiles() {
    static MixedFiles files;
    return files;
}

void BM_TagLibFileRef(benchmark::State& state) {
    const auto& files = mixedFiles().files;
    for (auto _ : state) {
        for (const auto& [path, type] : files) {
            TagLib::FileRef fileRef(QFile::encodeName(path).constData(),
                    true,
                    TagLib::AudioProperties::Average);
            benchmark::DoNotOptimize(fileRef.tag() ? fileRef.tag()->title().size() : 0);
            benchmark::DoNotOptimize(
                    fileRef.audioProperties() ? fileRef.audioProperties()->sampleRate() : 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_TagLibFileRef)->Unit(benchmark::kMillisecond);

void importAll(benchmark::State& state, bool withCover) {
    const auto& files = mixedFiles().files;
    for (auto _ : state) {
        for (const auto& [path, type] : files) {
            const kwelo::MetadataSourceTagLib source(path, type);
            kwelo::TrackMetadata metadata;
            QImage cover;
            benchmark::DoNotOptimize(source.importTrackMetadataAndCoverImage(
                    &metadata, withCover ? &cover : nullptr, false));
        }
    }
    state.SetItemsProcessed(state.iterations() * files.size());
}

void BM_MetadataSourceImport(benchmark::State& state) {
    importAll(state, false);
}
BENCHMARK(BM_MetadataSourceImport)->Unit(benchmark::kMillisecond);

void BM_MetadataSourceImportWithCover(benchmark::State& state) {
    importAll(state, true);
}
BENCHMARK(BM_MetadataSourceImportWithCover)->Unit(benchmark::kMillisecond);

// 100 MB of 16-bit stereo PCM in a WAV file.
struct LargeWav {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/tagbench-XXXXXX")};
    QString path = dir.filePath(QStringLiteral("large.wav"));
    QString copyPath = dir.filePath(QStringLiteral("copy.wav"));

    LargeWav() {
        constexpr quint32 kDataSize = 100u * 1024 * 1024;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        auto le32 = [&file](quint32 v) {
            const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            file.write(b, 4);
        };
        auto le16 = [&file](quint16 v) {
            const char b[2] = {char(v), char(v >> 8)};
            file.write(b, 2);
        };
        file.write("RIFF", 4);
        le32(36 + kDataSize);
        file.write("WAVEfmt ", 8);
        le32(16);
        le16(1);
        le16(2);
        le32(44100);
        le32(44100 * 4);
        le16(4);
        le16(16);
        file.write("data", 4);
        le32(kDataSize);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 31);
        }
        for (quint32 written = 0; written < kDataSize; written += block.size()) {
            file.write(block);
        }
    }
};

LargeWav& largeWav() {
    static LargeWav wav;
    return wav;
}

// The export flushes its copy to the disk; the second baseline does too.
void copyLargeWavWithCp(benchmark::State& state, bool sync) {
    const LargeWav& wav = largeWav();
    QByteArray command =
            "cp " + QFile::encodeName(wav.path) + " " + QFile::encodeName(wav.copyPath);
    if (sync) {
        command += " && sync " + QFile::encodeName(wav.copyPath);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(command.constData()));
    }
    QFile::remove(wav.copyPath);
}

void BM_CopyLargeWavWithCp(benchmark::State& state) {
    copyLargeWavWithCp(state, false);
}
BENCHMARK(BM_CopyLargeWavWithCp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyLargeWavWithCpAndSync(benchmark::State& state) {
    copyLargeWavWithCp(state, true);
}
BENCHMARK(BM_CopyLargeWavWithCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportIntoLargeWav(benchmark::State& state) {
    const LargeWav& wav = largeWav();
    const kwelo::MetadataSourceTagLib source(wav.path, QStringLiteral("wav"));
    kwelo::TrackMetadata metadata;
    int round = 0;
    for (auto _ : state) {
        metadata.refTrackInfo().setTitle(QStringLiteral("Title %1").arg(++round));
        const auto result = source.exportTrackMetadata(metadata);
        if (result.first != kwelo::MetadataSource::ExportResult::Succeeded) {
            state.SkipWithError("export failed");
            break;
        }
    }
}
BENCHMARK(BM_ExportIntoLargeWav)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
