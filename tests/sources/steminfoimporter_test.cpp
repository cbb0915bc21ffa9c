#include "sources/steminfoimporter.h"

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <optional>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

// ---- MP4 atoms built byte by byte ----

QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be64(quint64 value) {
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// An atom whose size field says `size` whatever its content.
QByteArray atomSized(quint32 size, const char* type, const QByteArray& content = {}) {
    return be32(size) + QByteArray(type, 4) + content;
}

QByteArray atom(const char* type, const QByteArray& content = {}) {
    return atomSized(static_cast<quint32>(8 + content.size()), type, content);
}

QByteArray extendedAtom(quint64 size, const char* type, const QByteArray& content = {}) {
    return be32(1) + QByteArray(type, 4) + be64(size) + content;
}

const QByteArray kFtyp = atom("ftyp", QByteArray("isom\0\0\2\0isomiso2mp41", 20));

QByteArray stemFile(const QByteArray& manifest) {
    return kFtyp + atom("mdat", QByteArray(32, '\x55')) +
           atom("moov", atom("mvhd", QByteArray(100, '\0')) + atom("udta", atom("stem", manifest)));
}

const QByteArray kManifest = R"({"version":1,"stems":[{"name":"Drums","color":"#ff0000"},{}]})";

// ---- MIME types and file names ----

TEST(StemInfoImporterTest, maybeStemFile) {
    test::TempDir dir;
    // Bytes that no content rule matches.
    const QByteArray unknownContent("\x01\x02\x03\x04\x05\x06\x07\x08\xfe\xfd", 10);
    const QMimeDatabase db;
    struct Case {
        const char* fileName;
        QByteArray content;
        const char* mimeType;  // nullptr: none given
        bool expected;
    };
    const Case cases[] = {
            {"unknown.stem.mp4", unknownContent, nullptr, true},
            {"unknown.stem.m4a", unknownContent, nullptr, true},
            {"unknown.STEM.MP4", unknownContent, nullptr, false},
            {"unknown.mp4", unknownContent, nullptr, false},
            {"given.stem.mp4", unknownContent, "audio/mpeg", false},
            {"given.stem.mp4", unknownContent, "application/octet-stream", true},
            {"given.bin", unknownContent, "video/mp4", true},
            {"given.bin", unknownContent, "audio/x-m4a", true},
            {"given.bin", unknownContent, "audio/flac", false},
            // Content decides over the name.
            {"content.mp3", stemFile(kManifest), nullptr, true},
            {"content.stem.mp4", "plain words in a text file\n", nullptr, false},
    };
    for (const Case& c : cases) {
        const QString path = dir.writeFile(QString::fromLatin1(c.fileName), c.content);
        const QMimeType mimeType =
                c.mimeType ? db.mimeTypeForName(QString::fromLatin1(c.mimeType)) : QMimeType();
        EXPECT_EQ(StemInfoImporter::maybeStemFile(path, mimeType), c.expected)
                << c.fileName << " " << (c.mimeType ? c.mimeType : "(none)");
    }
}

// ---- finding the manifest atom ----

TEST(StemInfoImporterTest, atomLayouts) {
    test::TempDir dir;
    const QByteArray stem = atom("stem", kManifest);
    const QByteArray mvhd = atom("mvhd", QByteArray(20, '\0'));
    struct Case {
        const char* what;
        QByteArray content;
        bool found;
    };
    const Case cases[] = {
            {"plain layout", stemFile(kManifest), true},
            {"manifest atom first in the file", atom("moov", atom("udta", stem)), true},
            {"udta after other moov children",
                    kFtyp + atom("moov", mvhd + mvhd +
                                                 atom("udta", atom("meta", QByteArray(12, '\0')) +
                                                                      stem)),
                    true},
            {"empty file", {}, false},
            {"no moov", kFtyp + atom("mdat", QByteArray(64, '\0')), false},
            {"manifest at top level", kFtyp + stem, false},
            {"stem directly in moov", atom("moov", stem), false},
            {"empty manifest atom", atom("moov", atom("udta", atom("stem"))), false},
            {"first udta decides", atom("moov", atom("udta", mvhd) + atom("udta", stem)), false},
            {"first moov decides", atom("moov", mvhd) + atom("moov", atom("udta", stem)), false},
            {"udta after the end of moov", atom("moov", mvhd) + atom("udta", stem), false},
            // An empty parent has no children: what follows it is not inside.
            {"empty moov", atom("moov") + atom("udta", stem), false},
            {"extended size skipped in full",
                    extendedAtom(16 + 40, "mdat", QByteArray(40, '\0')) +
                            atom("moov", atom("udta", stem)),
                    true},
            {"extended moov", extendedAtom(16 + 8 + stem.size(), "moov", atom("udta", stem)), true},
            {"extended size below its header",
                    extendedAtom(8, "mdat", QByteArray(40, '\0')) +
                            atom("moov", atom("udta", stem)),
                    false},
            {"extended size zero", extendedAtom(0, "mdat") + atom("moov", atom("udta", stem)),
                    false},
            {"extended size beyond the file",
                    extendedAtom(~quint64{0}, "mdat") + atom("moov", atom("udta", stem)), false},
            {"truncated extended size", be32(1) + QByteArray("mdat\0\0\0", 7), false},
            {"huge size skips to the end",
                    atomSized(0xffffffff, "free") + atom("moov", atom("udta", stem)), false},
            {"zero size runs to the end", atomSized(0, "free") + atom("moov", atom("udta", stem)),
                    false},
            {"zero-size moov is entered", kFtyp + atomSized(0, "moov", atom("udta", stem)), true},
            {"zero-size manifest atom runs to the end",
                    atom("moov", atom("udta", atomSized(0, "stem"))) + kManifest, true},
            {"sizes below a header run to the end",
                    atomSized(3, "free") + atom("moov", atom("udta", stem)), false},
            {"size 8 atoms in a row",
                    atom("free") + atom("free") + atom("moov", atom("udta", stem)), true},
            {"truncated header", kFtyp + QByteArray("\0\0\0", 3), false},
            {"truncated before the manifest",
                    (kFtyp + atom("moov", atom("udta", stem))).left(kFtyp.size() + 8 + 8 + 8),
                    false},
            {"child larger than its parent", atom("moov", atomSized(1000, "udta", stem)), true},
    };
    for (const Case& c : cases) {
        const QString path = dir.writeFile(QStringLiteral("layout.mp4"), c.content);
        EXPECT_EQ(StemInfoImporter::hasStemAtom(path), c.found) << c.what;
        EXPECT_EQ(!StemInfoImporter::importStemInfos(path).isEmpty(), c.found) << c.what;
    }
}

TEST(StemInfoImporterTest, truncatedManifestIsReadAsFarAsTheFileGoes) {
    test::TempDir dir;
    // The manifest atom claims more bytes than the file holds.
    const QByteArray file = atom("moov", atom("udta", atomSized(100000, "stem", kManifest)));
    const QString path = dir.writeFile(QStringLiteral("truncated.mp4"), file);
    EXPECT_TRUE(StemInfoImporter::hasStemAtom(path));
    EXPECT_EQ(StemInfoImporter::importStemInfos(path).size(), 2);

    // Cut within the JSON text.
    const QString cutPath = dir.writeFile(QStringLiteral("cut.mp4"), file.left(file.size() - 5));
    test::LogCapture capture;
    EXPECT_TRUE(StemInfoImporter::importStemInfos(cutPath).isEmpty());
    EXPECT_TRUE(
            capture.contains(QtWarningMsg, QStringLiteral("Failed to extract the manifest data")));
}

TEST(StemInfoImporterTest, missingFile) {
    test::TempDir dir;
    test::LogCapture capture;
    const QString path = dir.filePath(QStringLiteral("missing.stem.mp4"));
    EXPECT_FALSE(StemInfoImporter::hasStemAtom(path));
    EXPECT_TRUE(StemInfoImporter::importStemInfos(path).isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to open input file")));
    // A directory in the way cannot be read either.
    EXPECT_TRUE(StemInfoImporter::importStemInfos(dir.path()).isEmpty());
}

// ---- reading the manifest ----

StemInfo stem(const char* name, const char* color) {
    return StemInfo(QString::fromUtf8(name), QColor::fromString(QLatin1String(color)));
}

TEST(StemInfoImporterTest, manifests) {
    test::TempDir dir;
    struct Case {
        const char* what;
        QByteArray manifest;
        QList<StemInfo> expected;
        std::optional<QtMsgType> logType;
        const char* logLine;
    };
    const QList<StemInfo> twoStems = {stem("Drums", "#ff0000"), stem("Stem #2", "#d55e00")};
    const Case cases[] = {
            {"name and colour, then defaults", kManifest, twoStems, {}, nullptr},
            {"four defaults",
                    R"({"version":1,"stems":[{},{"name":""},{"color":"nonsense"},{"name":7}]})",
                    {stem("Stem #1", "#009e73"), stem("Stem #2", "#d55e00"),
                            stem("Stem #3", "#cc79a7"), stem("Stem #4", "#56b4e9")},
                    QtDebugMsg, "Unexpected or missing stem color in STEM manifest. Using default"},
            {"fifth stem's default colour",
                    R"({"version":1,"stems":[{},{},{},{},{"name":"Fifth"}]})",
                    {stem("Stem #1", "#009e73"), stem("Stem #2", "#d55e00"),
                            stem("Stem #3", "#cc79a7"), stem("Stem #4", "#56b4e9"),
                            stem("Fifth", "#009e73")},
                    {}, nullptr},
            {"named colours and UTF-8",
                    R"({"version":1,"stems":[{"name":"Gesang \u00e4","color":"blue"},)"
                    R"({"name":"Ба́с","color":"#80112233"}]})",
                    {stem("Gesang ä", "blue"), stem("Ба́с", "#80112233")}, {}, nullptr},
            {"version 2 is read",
                    R"({"version":2,"stems":[{"name":"Drums","color":"#ff0000"},{}]})", twoStems,
                    QtWarningMsg, "Unsupported stem version 2 but trying anyway"},
            {"version 0", R"({"version":0,"stems":[{}]})", {}, QtDebugMsg,
                    "Unexpected or missing version value in STEM manifest"},
            {"no version", R"({"stems":[{}]})", {}, QtDebugMsg,
                    "Unexpected or missing version value in STEM manifest"},
            {"version as text", R"({"version":"1","stems":[{}]})", {}, QtDebugMsg,
                    "Unexpected or missing version value in STEM manifest"},
            {"fractional version", R"({"version":1.5,"stems":[{}]})", {}, QtDebugMsg,
                    "Unexpected or missing version value in STEM manifest"},
            {"keys are case-sensitive", R"({"Version":1,"stems":[{}]})", {}, QtDebugMsg,
                    "Unexpected or missing version value in STEM manifest"},
            {"empty stems", R"({"version":1,"stems":[]})", {}, {}, nullptr},
            {"no stems", R"({"version":1})", {}, QtDebugMsg,
                    "Unexpected or missing stems value in STEM manifest"},
            {"stems as an object", R"({"version":1,"stems":{"name":"x"}})", {}, QtDebugMsg,
                    "Unexpected or missing stems value in STEM manifest"},
            {"third stem a number", R"({"version":1,"stems":[{},{},3,{}]})", {}, QtDebugMsg,
                    "Unexpected or missing stems value in STEM manifest"},
            {"array instead of object", R"([{"version":1}])", {}, QtWarningMsg,
                    "Failed to extract the manifest data"},
            {"not JSON", "version=1", {}, QtWarningMsg, "Failed to extract the manifest data"},
            {"NUL inside the text", QByteArray(R"({"version":1,)") + '\0' + R"("stems":[]})", {},
                    QtWarningMsg, "Failed to extract the manifest data"},
            {"trailing NULs", kManifest + QByteArray(300, '\0'), twoStems, {}, nullptr},
            {"DSP request",
                    R"({"version":1,"mastering_dsp":{"limiter":{"enabled":true}},)"
                    R"("stems":[{"name":"Drums","color":"#ff0000"},{}]})",
                    twoStems, QtDebugMsg,
                    "The STEM manifest is requesting DSP effects but this isn't supported by "
                    "Kwelo yet."},
            {"DSP members of the wrong type",
                    R"({"version":1,"mastering_dsp":{"compressor":true,"limiter":[1]},)"
                    R"("stems":[{"name":"Drums","color":"#ff0000"},{}]})",
                    twoStems, {}, nullptr},
            // Above the size limit: only the first MiB is read, which is no whole
            // JSON text.
            {"oversized manifest",
                    R"({"version":1,"stems":[{"name":")" + QByteArray(2 << 20, 'x') + R"("}]})", {},
                    QtWarningMsg, "Failed to extract the manifest data"},
            // The limit only ever cuts off padding.
            {"oversized padding", kManifest + QByteArray(2 << 20, '\0'), twoStems, {}, nullptr},
    };
    for (const Case& c : cases) {
        const QString path =
                dir.writeFile(QStringLiteral("manifest.stem.mp4"), stemFile(c.manifest));
        test::LogCapture capture;
        const QList<StemInfo> stems = StemInfoImporter::importStemInfos(path);
        ASSERT_EQ(stems.size(), c.expected.size()) << c.what;
        for (qsizetype i = 0; i < stems.size(); ++i) {
            EXPECT_EQ(stems[i].getLabel(), c.expected[i].getLabel()) << c.what << " " << i;
            EXPECT_EQ(stems[i].getColor().name(QColor::HexArgb),
                    c.expected[i].getColor().name(QColor::HexArgb))
                    << c.what << " " << i;
        }
        if (c.logType) {
            EXPECT_TRUE(capture.contains(*c.logType, QString::fromUtf8(c.logLine)))
                    << c.what << ": " << c.logLine;
        } else {
            EXPECT_FALSE(capture.contains(QtWarningMsg, QString())) << c.what;
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty()) << c.what;
    }
}

// ---- a stem file made by ffmpeg ----

class StemFileFromFfmpegTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("ffmpeg", "python3");
    }

    QString makeStemFile(const QString& name, const QStringList& options = {}) {
        const QString path = m_dir.filePath(name);
        QProcess process;
        process.start(QStringLiteral("python3"),
                QStringList{test::sourceDir() +
                                    QStringLiteral("/tests/fixtures/stems/make-stem-file.py"),
                        path} +
                        options);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return path;
    }

    test::TempDir m_dir;
};

TEST_F(StemFileFromFfmpegTest, readsTheManifest) {
    const QString path = makeStemFile(QStringLiteral("tones.stem.mp4"));
    EXPECT_TRUE(StemInfoImporter::maybeStemFile(path));
    EXPECT_TRUE(StemInfoImporter::hasStemAtom(path));
    const QList<StemInfo> expected = {stem("Kick & Drums", "#ff2400"), stem("Bass", "#ffd700"),
            stem("Keys", "#3cb371"), stem("Vocals", "#1e90ff")};
    EXPECT_EQ(StemInfoImporter::importStemInfos(path), expected);
}

TEST_F(StemFileFromFfmpegTest, paddedManifestWithDefaults) {
    const QString path = makeStemFile(QStringLiteral("padded.m4a"),
            {QStringLiteral("--manifest-json"),
                    QStringLiteral(R"({"version":1,"stems":[{},{},{},{}]})"),
                    QStringLiteral("--nul-padding"), QStringLiteral("64"),
                    QStringLiteral("--codec"), QStringLiteral("alac")});
    const QList<StemInfo> expected = {stem("Stem #1", "#009e73"), stem("Stem #2", "#d55e00"),
            stem("Stem #3", "#cc79a7"), stem("Stem #4", "#56b4e9")};
    EXPECT_EQ(StemInfoImporter::importStemInfos(path), expected);
}

TEST_F(StemFileFromFfmpegTest, plainMp4HasNoManifest) {
    const QString path = m_dir.filePath(QStringLiteral("plain.mp4"));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=d=0.5"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                    path});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(StemInfoImporter::maybeStemFile(path));
    EXPECT_FALSE(StemInfoImporter::hasStemAtom(path));
    EXPECT_TRUE(StemInfoImporter::importStemInfos(path).isEmpty());
}

}  // namespace
}  // namespace kwelo
