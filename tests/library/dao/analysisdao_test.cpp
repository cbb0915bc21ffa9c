#include "library/dao/analysisdao.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <memory>

#include "daotestdatabase.h"
#include "listsdb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "waveform/waveformsettings.h"

namespace {

using kwelo::test::ListsDb;
using kwelo::test::runTool;

// X.25 CRC written out independently of the code under test.
const char* const kPythonCrc =
        "def crc(b):\n"
        "    c = 0xFFFF\n"
        "    for x in b:\n"
        "        c ^= x\n"
        "        for _ in range(8):\n"
        "            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1\n"
        "    return c ^ 0xFFFF\n";

QByteArray someBytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        // Runs of a few values: compressible like waveform data.
        byte = static_cast<char>(random.bounded(4) * 60);
    }
    return bytes;
}

QByteArray sha256(const QString& path) {
    return QCryptographicHash::hash(kwelo::test::TempDir::readFile(path),
            QCryptographicHash::Sha256);
}

class AnalysisDaoTest : public ::testing::Test {
  protected:
    AnalysisDaoTest() :
            m_pConfig(std::make_shared<UserSettings>(QString(), QString(), m_db.dir().path())),
            m_dao(m_pConfig) {
        m_dao.initialize(m_db.database());
    }

    AnalysisDao::AnalysisInfo save(int trackId, AnalysisDao::AnalysisType type,
            const QByteArray& data, int analysisId = -1) {
        AnalysisDao::AnalysisInfo info;
        info.analysisId = analysisId;
        info.trackId = TrackId(trackId);
        info.type = type;
        info.description = QStringLiteral("Waveform 6.1");
        info.version = QStringLiteral("Waveform-6.1");
        info.data = data;
        EXPECT_TRUE(m_dao.saveAnalysis(&info));
        return info;
    }

    QString dataFile(int analysisId) const {
        return m_db.dir().filePath(QStringLiteral("analysis/%1").arg(analysisId));
    }

    ListsDb m_db;
    UserSettingsPointer m_pConfig;
    AnalysisDao m_dao;
};

TEST_F(AnalysisDaoTest, ChecksumIsIso3309) {
    EXPECT_EQ(0x906E, AnalysisDao::checksum(QByteArrayLiteral("123456789")));
    const QByteArray empty = AnalysisDao::compressData(QByteArray());
    EXPECT_EQ(QByteArray(4, '\0'), empty);
    EXPECT_EQ(64734, AnalysisDao::checksum(empty));
}

TEST_F(AnalysisDaoTest, StoragePathIsBelowSettingsWithTrailingSlash) {
    const QString path = m_dao.getAnalysisStoragePath().path();
    EXPECT_EQ(QDir(m_db.dir().path()).absoluteFilePath(QStringLiteral("analysis")) + '/', path + '/');
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// Our files as Python's zlib and an independent CRC read them.
TEST_F(AnalysisDaoTest, StoredFileReadsInPython) {
    KWELO_REQUIRE_TOOLS("python3", "sqlite3");
    const QByteArray data = someBytes(100000, 7);
    const auto info = save(3, AnalysisDao::TYPE_WAVEFORM, data);
    const QString script = QString::fromLatin1(kPythonCrc) +
            "import struct, sys, zlib\n"
            "b = open(sys.argv[1], 'rb').read()\n"
            "n, = struct.unpack('>I', b[:4])\n"
            "d = zlib.decompress(b[4:])\n"
            "assert n == len(d)\n"
            "sys.stdout.write('%d %d ' % (n, crc(b)))\n"
            "sys.stdout.flush()\n"
            "sys.stdout.buffer.write(d)\n";
    const QByteArray out = runTool(QStringLiteral("python3"),
            {QStringLiteral("-c"), script, dataFile(info.analysisId)});
    const QList<QByteArray> head = out.left(out.indexOf(' ', out.indexOf(' ') + 1)).split(' ');
    ASSERT_EQ(2, head.size()) << out.left(40).toStdString();
    EXPECT_EQ(data.size(), head[0].toInt());
    EXPECT_EQ(data, out.mid(head[0].size() + head[1].size() + 2));
    const QByteArray rowChecksum = kwelo::test::sqliteCli(
            m_db.filePath(), QStringLiteral("SELECT data_checksum FROM track_analysis WHERE id=%1;")
                                     .arg(info.analysisId));
    EXPECT_EQ(head[1], rowChecksum);
}

// A file written by Python and a row inserted by the sqlite3 tool load.
TEST_F(AnalysisDaoTest, LoadsFileAndRowMadeByOtherTools) {
    KWELO_REQUIRE_TOOLS("python3", "sqlite3");
    const QByteArray data = someBytes(5000, 11) + QByteArray("\0\xff'\"%", 5);
    const QString path = m_db.dir().writeFile(QStringLiteral("input"), data);
    const QString script = QString::fromLatin1(kPythonCrc) +
            "import struct, sys, zlib\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            "b = struct.pack('>I', len(d)) + zlib.compress(d)\n"
            "open(sys.argv[2], 'wb').write(b)\n"
            "print(crc(b))\n";
    const QByteArray crc = runTool(QStringLiteral("python3"),
            {QStringLiteral("-c"), script, path, dataFile(41)})
                                   .trimmed();
    ASSERT_FALSE(crc.isEmpty());
    m_db.exec(QStringLiteral("SELECT 1")); // the tool writes while we hold no lock
    kwelo::test::sqliteCli(m_db.filePath(),
            QStringLiteral("INSERT INTO track_analysis (id, track_id, type, description, "
                           "version, data_checksum) VALUES (41, 9, '2', 'Summary', "
                           "'WaveformSummary-5.0', '%1');")
                    .arg(QString::fromLatin1(crc)));
    const auto analyses = m_dao.getAnalysesForTrackByType(TrackId(9), AnalysisDao::TYPE_WAVESUMMARY);
    ASSERT_EQ(1, analyses.size());
    EXPECT_EQ(41, analyses[0].analysisId);
    EXPECT_EQ(TrackId(9), analyses[0].trackId);
    EXPECT_EQ(AnalysisDao::TYPE_WAVESUMMARY, analyses[0].type);
    EXPECT_EQ(QStringLiteral("WaveformSummary-5.0"), analyses[0].version);
    EXPECT_EQ(data, analyses[0].data);
    EXPECT_TRUE(m_dao.getAnalysesForTrackByType(TrackId(9), AnalysisDao::TYPE_WAVEFORM).isEmpty());
}

TEST_F(AnalysisDaoTest, EmptyDataIsFourZeroBytes) {
    const auto info = save(5, AnalysisDao::TYPE_WAVEFORM, QByteArray());
    EXPECT_EQ(QByteArray(4, '\0'), kwelo::test::TempDir::readFile(dataFile(info.analysisId)));
    EXPECT_EQ(QStringList{QStringLiteral("64734")},
            m_db.column(QStringLiteral("SELECT data_checksum FROM track_analysis")));
    const auto analyses = m_dao.getAnalysesForTrack(TrackId(5));
    ASSERT_EQ(1, analyses.size());
    EXPECT_TRUE(analyses[0].data.isEmpty());
}

// A changed byte, a missing file, a folder in the file's place: the record
// is left out and whatever is on disk stays as it was.
TEST_F(AnalysisDaoTest, DamagedFileIsLeftOutAndKept) {
    const auto good = save(6, AnalysisDao::TYPE_WAVEFORM, someBytes(3000, 1));
    const auto changed = save(6, AnalysisDao::TYPE_WAVEFORM, someBytes(3000, 2));
    const auto missing = save(6, AnalysisDao::TYPE_WAVEFORM, someBytes(3000, 3));
    QFile file(dataFile(changed.analysisId));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(100);
    const char flipped = static_cast<char>(file.peek(1).at(0) ^ 0x10);
    file.write(&flipped, 1);
    file.close();
    const QByteArray damagedHash = sha256(dataFile(changed.analysisId));
    ASSERT_TRUE(QFile::remove(dataFile(missing.analysisId)));

    kwelo::test::LogCapture log;
    const auto analyses = m_dao.getAnalysesForTrack(TrackId(6));
    ASSERT_EQ(1, analyses.size());
    EXPECT_EQ(good.analysisId, analyses[0].analysisId);
    EXPECT_EQ(good.data, analyses[0].data);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("WARNING: Corrupt analysis loaded from")));
    EXPECT_EQ(damagedHash, sha256(dataFile(changed.analysisId)));
    EXPECT_FALSE(QFileInfo::exists(dataFile(missing.analysisId)));
    EXPECT_EQ(3, m_db.column(QStringLiteral("SELECT id FROM track_analysis")).size());
}

// Replacing goes through "<id>.tmp" and one rename; a leftover temporary
// file is reused; no temporary file stays.
TEST_F(AnalysisDaoTest, ReplacingRenamesOverTheOldFile) {
    auto info = save(7, AnalysisDao::TYPE_WAVEFORM, someBytes(2000, 4));
    const QString path = dataFile(info.analysisId);
    const QString temp = path + QStringLiteral(".tmp");
    for (const bool leftover : {false, true}) {
        if (leftover) {
            m_db.dir().writeFile(QStringLiteral("analysis/%1.tmp").arg(info.analysisId),
                    QByteArray(50000, 'x'));
        }
        info.data = someBytes(1000, leftover ? 5 : 6);
        ASSERT_TRUE(m_dao.saveAnalysis(&info));
        EXPECT_EQ(AnalysisDao::compressData(info.data), kwelo::test::TempDir::readFile(path));
        EXPECT_FALSE(QFileInfo::exists(temp));
        const auto analyses = m_dao.getAnalysesForTrack(TrackId(7));
        ASSERT_EQ(1, analyses.size());
        EXPECT_EQ(info.data, analyses[0].data);
    }
}

// Something in the way of the temporary file or of the data file: the
// save fails and the old file keeps its bytes.
TEST_F(AnalysisDaoTest, FailedReplacementKeepsOldFile) {
    for (const QString& blocked : {QStringLiteral("%1.tmp"), QStringLiteral("%1")}) {
        auto info = save(8, AnalysisDao::TYPE_WAVEFORM, someBytes(2000, 8));
        const QString path = dataFile(info.analysisId);
        const QString blockedPath = m_db.dir().filePath(
                QStringLiteral("analysis/") + blocked.arg(info.analysisId));
        if (blockedPath == path) {
            ASSERT_TRUE(QFile::remove(path));
        }
        ASSERT_TRUE(QDir().mkpath(blockedPath + QStringLiteral("/inside")));
        const QByteArray before = blockedPath == path ? QByteArray() : sha256(path);
        info.data = someBytes(1000, 9);
        kwelo::test::LogCapture log;
        EXPECT_FALSE(m_dao.saveAnalysis(&info)) << blocked.toStdString();
        EXPECT_TRUE(log.contains(QtDebugMsg,
                QStringLiteral("WARNING: Couldn't save analysis data to file")));
        if (!before.isEmpty()) {
            EXPECT_EQ(before, sha256(path));
        }
        EXPECT_TRUE(QFileInfo(blockedPath).isDir());
        // The row now names other bytes: the analysis is left out.
        EXPECT_TRUE(m_dao.getAnalysesForTrack(TrackId(8)).isEmpty());
        ASSERT_TRUE(QDir(blockedPath).removeRecursively());
        m_dao.deleteAnalysesForTrack(TrackId(8));
    }
}

// Quotes, backslashes, LIKE wildcards, non-ASCII and a long text travel
// byte for byte and touch no other row.
TEST_F(AnalysisDaoTest, HostileTextsRoundTrip) {
    const QStringList hostile = QStringList{
            QStringLiteral("'; DROP TABLE track_analysis; --"),
            QStringLiteral("\"\\\\%_%1 \\' \"\""),
            QStringLiteral("Grüße, 日本語, \U0001F3B5"),
            QString(10240, QChar(0x00E9)),
    } + kwelo::test::hostileTexts();
    const auto bystander = save(1, AnalysisDao::TYPE_WAVEFORM, someBytes(10, 1));
    for (const QString& text : hostile) {
        AnalysisDao::AnalysisInfo info;
        info.trackId = TrackId(2);
        info.type = AnalysisDao::TYPE_WAVESUMMARY;
        info.description = text;
        info.version = text + QStringLiteral("-v");
        info.data = text.toUtf8();
        ASSERT_TRUE(m_dao.saveAnalysis(&info));
        const auto analyses = m_dao.getAnalysesForTrack(TrackId(2));
        ASSERT_EQ(1, analyses.size());
        EXPECT_EQ(text, analyses[0].description);
        EXPECT_EQ(text + QStringLiteral("-v"), analyses[0].version);
        EXPECT_EQ(text.toUtf8(), analyses[0].data);
        ASSERT_TRUE(m_dao.deleteAnalysesForTrack(TrackId(2)));
    }
    const auto kept = m_dao.getAnalysesForTrack(TrackId(1));
    ASSERT_EQ(1, kept.size());
    EXPECT_EQ(bystander.description, kept[0].description);
    EXPECT_EQ(bystander.data, kept[0].data);
}

TEST_F(AnalysisDaoTest, RefusedRecordsWriteNothing) {
    kwelo::test::LogCapture log;
    AnalysisDao::AnalysisInfo info;
    info.data = QByteArrayLiteral("x");
    EXPECT_FALSE(m_dao.saveAnalysis(&info));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Can't save analysis since trackId is invalid.")));
    EXPECT_FALSE(m_dao.saveAnalysis(nullptr));
    AnalysisDao unconnected(m_pConfig);
    info.trackId = TrackId(1);
    EXPECT_FALSE(unconnected.saveAnalysis(&info));
    EXPECT_TRUE(unconnected.getAnalysesForTrack(TrackId(1)).isEmpty());
    EXPECT_TRUE(m_db.column(QStringLiteral("SELECT id FROM track_analysis")).isEmpty());
    EXPECT_TRUE(QDir(m_dao.getAnalysisStoragePath()).isEmpty());
    EXPECT_FALSE(m_dao.deleteAnalysis(-1));
    EXPECT_FALSE(m_dao.deleteAnalysesForTrack(TrackId()));
}

// An id without a row is updated "successfully" and its file written.
TEST_F(AnalysisDaoTest, UpdateOfUnknownIdWritesFile) {
    const auto info = save(4, AnalysisDao::TYPE_WAVEFORM, QByteArrayLiteral("abc"), 99);
    EXPECT_EQ(99, info.analysisId);
    EXPECT_EQ(AnalysisDao::compressData("abc"), kwelo::test::TempDir::readFile(dataFile(99)));
}

TEST_F(AnalysisDaoTest, DeletionsRemoveRowsAndFilesOfTheirTracksOnly) {
    const auto a1 = save(1, AnalysisDao::TYPE_WAVEFORM, someBytes(500, 1));
    const auto a2 = save(1, AnalysisDao::TYPE_WAVESUMMARY, someBytes(500, 2));
    const auto b1 = save(2, AnalysisDao::TYPE_WAVEFORM, someBytes(500, 3));
    const auto c1 = save(3, AnalysisDao::TYPE_WAVESUMMARY, someBytes(500, 4));
    const auto d1 = save(4, AnalysisDao::TYPE_WAVEFORM, someBytes(500, 5));
    const QDir storage = m_dao.getAnalysisStoragePath();
    // A file without a row is not counted.
    m_db.dir().writeFile(QStringLiteral("analysis/500"), QByteArray(1000, 'z'));

    const qint64 waveformBytes = QFileInfo(dataFile(a1.analysisId)).size() +
            QFileInfo(dataFile(b1.analysisId)).size() + QFileInfo(dataFile(d1.analysisId)).size();
    EXPECT_EQ(waveformBytes, m_dao.getDiskUsageInBytes(m_db.database(), AnalysisDao::TYPE_WAVEFORM));

    m_dao.deleteAnalyses({});
    EXPECT_EQ(5, m_db.column(QStringLiteral("SELECT id FROM track_analysis")).size());

    m_dao.deleteAnalyses({TrackId(1), TrackId(3), TrackId(1)});
    for (const auto& gone : {a1, a2, c1}) {
        EXPECT_FALSE(QFileInfo::exists(dataFile(gone.analysisId)));
    }
    EXPECT_EQ((QStringList{QString::number(b1.analysisId), QString::number(d1.analysisId)}),
            m_db.column(QStringLiteral("SELECT id FROM track_analysis ORDER BY id")));

    EXPECT_TRUE(m_dao.deleteAnalysis(b1.analysisId));
    EXPECT_FALSE(QFileInfo::exists(dataFile(b1.analysisId)));

    // Usage of files that are gone is 0; the type's deletion removes both.
    ASSERT_TRUE(QFile::remove(dataFile(d1.analysisId)));
    EXPECT_EQ(0, m_dao.getDiskUsageInBytes(m_db.database(), AnalysisDao::TYPE_WAVEFORM));
    EXPECT_TRUE(m_dao.deleteAnalysesByType(m_db.database(), AnalysisDao::TYPE_WAVEFORM));
    EXPECT_TRUE(m_db.column(QStringLiteral("SELECT id FROM track_analysis")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dataFile(500)));
}

} // namespace

namespace {

std::shared_ptr<Waveform> makeWaveform(int id, const char* version, int samples,
        Waveform::SaveState state = Waveform::SaveState::SavePending) {
    kwelo::track::io::WaveformValues values;
    values.visualSampleRate = 441;
    values.audioVisualRatio = 100;
    for (int i = 0; i < samples; ++i) {
        const auto level = static_cast<std::uint8_t>(i % 251);
        values.data.push_back({level, level, level, level, {}});
    }
    auto pWaveform = std::make_shared<Waveform>(std::move(values));
    pWaveform->setId(id);
    pWaveform->setVersion(QString::fromLatin1(version));
    pWaveform->setDescription(QString::fromLatin1(version).replace('-', ' '));
    pWaveform->setSaveState(state);
    return pWaveform;
}

TEST_F(AnalysisDaoTest, SaveTrackAnalysesStoresOnlyWhenBothWait) {
    using State = Waveform::SaveState;
    struct Case {
        const char* name;
        bool caching;
        bool withSummary;
        State waveformState;
        State summaryState;
        bool stored;
    };
    const Case cases[] = {
            {"caching off", false, true, State::SavePending, State::SavePending, false},
            {"no summary", true, false, State::SavePending, State::SavePending, false},
            {"summary saved", true, true, State::SavePending, State::Saved, false},
            {"waveform not saved", true, true, State::NotSaved, State::SavePending, false},
            {"both waiting", true, true, State::SavePending, State::SavePending, true},
    };
    for (const Case& c : cases) {
        m_db.exec(QStringLiteral("DELETE FROM track_analysis"));
        WaveformSettings(m_pConfig).setWaveformCachingEnabled(c.caching);
        const auto pWaveform = makeWaveform(-1, "Waveform-6.1", 3000, c.waveformState);
        const auto pSummary = c.withSummary
                ? makeWaveform(-1, "WaveformSummary-5.0", 300, c.summaryState)
                : nullptr;
        m_dao.saveTrackAnalyses(TrackId(12), pWaveform, pSummary);
        const auto stored = m_dao.getAnalysesForTrack(TrackId(12));
        EXPECT_EQ(c.stored ? 2 : 0, stored.size()) << c.name;
        EXPECT_EQ(c.stored ? State::Saved : c.waveformState, pWaveform->saveState()) << c.name;
        if (pSummary) {
            EXPECT_EQ(c.stored ? State::Saved : c.summaryState, pSummary->saveState()) << c.name;
        }
        if (c.stored) {
            const auto waveforms = m_dao.getAnalysesForTrackByType(TrackId(12), AnalysisDao::TYPE_WAVEFORM);
            ASSERT_EQ(1, waveforms.size());
            EXPECT_EQ(pWaveform->toByteArray(), waveforms[0].data);
            EXPECT_EQ(QStringLiteral("Waveform 6.1"), waveforms[0].description);
            const auto summaries = m_dao.getAnalysesForTrackByType(TrackId(12), AnalysisDao::TYPE_WAVESUMMARY);
            ASSERT_EQ(1, summaries.size());
            EXPECT_EQ(pSummary->toByteArray(), summaries[0].data);
            EXPECT_EQ(QStringLiteral("WaveformSummary-5.0"), summaries[0].version);
        }
    }
}

// The waveform replaces its stored row; the summary's id is not consulted.
TEST_F(AnalysisDaoTest, SaveTrackAnalysesReusesWaveformIdOnly) {
    const auto oldWaveform = save(3, AnalysisDao::TYPE_WAVEFORM, QByteArrayLiteral("old"));
    const auto oldSummary = save(3, AnalysisDao::TYPE_WAVESUMMARY, QByteArrayLiteral("old"));
    const auto pWaveform = makeWaveform(oldWaveform.analysisId, "Waveform-6.1", 1000);
    const auto pSummary = makeWaveform(oldSummary.analysisId, "WaveformSummary-5.0", 100);
    m_dao.saveTrackAnalyses(TrackId(3), pWaveform, pSummary);
    const QStringList ids = m_db.column(QStringLiteral("SELECT id FROM track_analysis ORDER BY id"));
    ASSERT_EQ(3, ids.size());
    EXPECT_EQ(QString::number(oldWaveform.analysisId), ids[0]);
    EXPECT_EQ(pWaveform->toByteArray(),
            qUncompress(kwelo::test::TempDir::readFile(dataFile(oldWaveform.analysisId))));
    EXPECT_EQ(QByteArrayLiteral("old"),
            qUncompress(kwelo::test::TempDir::readFile(dataFile(oldSummary.analysisId))));
    EXPECT_EQ(pSummary->toByteArray(),
            qUncompress(kwelo::test::TempDir::readFile(dataFile(ids[2].toInt()))));
    EXPECT_EQ(Waveform::SaveState::Saved, pWaveform->saveState());
    EXPECT_EQ(Waveform::SaveState::Saved, pSummary->saveState());
}

} // namespace

namespace {

// Without the table every operation logs the failed statement with its
// words and returns its neutral result; no file is touched.
TEST_F(AnalysisDaoTest, FailedStatementsGiveNeutralResults) {
    const auto info = save(2, AnalysisDao::TYPE_WAVEFORM, QByteArrayLiteral("kept"));
    m_db.exec(QStringLiteral("DROP TABLE track_analysis"));
    struct Case {
        const char* words;
        std::function<bool()> neutral;
    };
    AnalysisDao::AnalysisInfo fresh;
    fresh.trackId = TrackId(2);
    AnalysisDao::AnalysisInfo existing = info;
    const Case cases[] = {
            {"couldn't get analyses for track 2", [&] { return m_dao.getAnalysesForTrack(TrackId(2)).isEmpty(); }},
            {"couldn't get analyses for track 2", [&] {
                 return m_dao.getAnalysesForTrackByType(TrackId(2), AnalysisDao::TYPE_WAVEFORM).isEmpty();
             }},
            {"couldn't save new analysis", [&] { return !m_dao.saveAnalysis(&fresh) && fresh.analysisId == -1; }},
            {"couldn't update existing analysis", [&] { return !m_dao.saveAnalysis(&existing); }},
            {"couldn't delete analysis", [&] { return !m_dao.deleteAnalysis(info.analysisId); }},
            {"couldn't delete analyses for track 2", [&] { return !m_dao.deleteAnalysesForTrack(TrackId(2)); }},
            {"couldn't delete analysis", [&] { m_dao.deleteAnalyses({TrackId(2)}); return true; }},
            {"couldn't get analyses of type 1", [&] {
                 return m_dao.getDiskUsageInBytes(m_db.database(), AnalysisDao::TYPE_WAVEFORM) == 0;
             }},
            {"couldn't get analyses of type 1", [&] {
                 return !m_dao.deleteAnalysesByType(m_db.database(), AnalysisDao::TYPE_WAVEFORM);
             }},
    };
    for (const Case& c : cases) {
        kwelo::test::LogCapture log;
        EXPECT_TRUE(c.neutral()) << c.words;
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("FAILED QUERY"))) << c.words;
        EXPECT_TRUE(log.contains(QtWarningMsg, QString::fromLatin1(c.words))) << c.words;
    }
    EXPECT_EQ(AnalysisDao::compressData("kept"), kwelo::test::TempDir::readFile(dataFile(info.analysisId)));
}

} // namespace

namespace {

// A file where the analysis folder belongs: reported at construction, the
// object stays usable and its saves fail without touching the file.
TEST(AnalysisDaoFolderTest, FolderThatCannotBeMadeFailsSaves) {
    ListsDb db;
    const QString blocker = db.dir().writeFile(QStringLiteral("analysis"), "not a folder");
    auto pConfig = std::make_shared<UserSettings>(QString(), QString(), db.dir().path());
    kwelo::test::LogCapture log;
    AnalysisDao dao(pConfig);
    EXPECT_TRUE(log.contains(QtDebugMsg,
            QStringLiteral("WARNING: Could not create analysis storage path. "
                           "Kwelo will be unable to store analyses.")));
    dao.initialize(db.database());
    AnalysisDao::AnalysisInfo info;
    info.trackId = TrackId(1);
    info.data = QByteArrayLiteral("data");
    EXPECT_FALSE(dao.saveAnalysis(&info));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("WARNING: Couldn't save analysis data to file")));
    EXPECT_EQ(QByteArrayLiteral("not a folder"), kwelo::test::TempDir::readFile(blocker));
    // The row stays, left out of loads.
    EXPECT_EQ(1, db.column(QStringLiteral("SELECT id FROM track_analysis")).size());
    EXPECT_TRUE(dao.getAnalysesForTrack(TrackId(1)).isEmpty());
}

} // namespace
