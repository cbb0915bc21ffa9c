#include "library/dao/analysisdao.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>
#include <cstdio>

#include "util/logger.h"
#include "waveform/waveformsettings.h"

namespace {

const kwelo::Logger kLogger("AnalysisDao");

// zlib's default level.
constexpr int kCompressionLevel = -1;

const QString kTempSuffix = QStringLiteral(".tmp");

QString withTable(const char* statement) {
    return QString::fromLatin1(statement).arg(AnalysisDao::s_analysisTableName);
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

// Writes into a file that must not exist yet and makes the bytes durable
// before the caller renames it into place.
bool writeNewFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    if (file.write(data) != data.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        return false;
    }
    file.close();
    return file.error() == QFileDevice::NoError;
}

QList<int> selectIds(QSqlQuery* pQuery) {
    QList<int> ids;
    while (pQuery->next()) {
        ids.append(pQuery->value(0).toInt());
    }
    return ids;
}

} // namespace

const QString AnalysisDao::s_analysisTableName = QStringLiteral("track_analysis");

AnalysisDao::AnalysisDao(UserSettingsPointer pConfig)
        : m_pConfig(std::move(pConfig)) {
    const QDir storage = getAnalysisStoragePath();
    if (!storage.mkpath(storage.absolutePath())) {
        kLogger.debug() << "WARNING: Could not create analysis storage path. "
                           "Kwelo will be unable to store analyses.";
    }
}

QDir AnalysisDao::getAnalysisStoragePath() const {
    const QString settingsPath = m_pConfig ? m_pConfig->settingsPath() : QString();
    const QString path = QFileInfo(settingsPath + QStringLiteral("/analysis/")).absoluteFilePath();
    return QDir(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

QString AnalysisDao::dataFilePath(const QDir& storage, int analysisId) {
    return storage.absoluteFilePath(QString::number(analysisId));
}

QString AnalysisDao::dataFilePath(int analysisId) const {
    return dataFilePath(getAnalysisStoragePath(), analysisId);
}

QByteArray AnalysisDao::compressData(const QByteArray& data) {
    return qCompress(data, kCompressionLevel);
}

quint16 AnalysisDao::checksum(const QByteArray& storedBytes) {
    return qChecksum(storedBytes, Qt::ChecksumIso3309);
}

QList<AnalysisDao::AnalysisInfo> AnalysisDao::getAnalysesForTrack(TrackId trackId) {
    return getAnalyses(trackId, std::nullopt);
}

QList<AnalysisDao::AnalysisInfo> AnalysisDao::getAnalysesForTrackByType(
        TrackId trackId, AnalysisType type) {
    return getAnalyses(trackId, type);
}

QList<AnalysisDao::AnalysisInfo> AnalysisDao::getAnalyses(
        TrackId trackId, std::optional<AnalysisType> type) {
    if (!m_database.isOpen() || !trackId.isValid()) {
        return {};
    }
    QSqlQuery query(m_database);
    query.prepare(withTable(type
                    ? "SELECT id, type, description, version, data_checksum FROM %1 "
                      "WHERE track_id=:trackId AND type=:type"
                    : "SELECT id, type, description, version, data_checksum FROM %1 "
                      "WHERE track_id=:trackId"));
    query.bindValue(QStringLiteral(":trackId"), trackId.toVariant());
    if (type) {
        query.bindValue(QStringLiteral(":type"), static_cast<int>(*type));
    }
    return loadAnalysesFromQuery(trackId, &query);
}

QList<AnalysisDao::AnalysisInfo> AnalysisDao::loadAnalysesFromQuery(
        TrackId trackId, QSqlQuery* pQuery) {
    QElapsedTimer timer;
    timer.start();
    QList<AnalysisInfo> analyses;
    if (!pQuery->exec()) {
        KWELO_LOG_FAILED_QUERY(*pQuery,
                QStringLiteral("couldn't get analyses for track %1").arg(trackId.value()));
        return analyses;
    }
    const QDir storage = getAnalysisStoragePath();
    qint64 bytes = 0;
    while (pQuery->next()) {
        AnalysisInfo info;
        info.analysisId = pQuery->value(0).toInt();
        info.trackId = trackId;
        info.type = static_cast<AnalysisType>(pQuery->value(1).toInt());
        info.description = pQuery->value(2).toString();
        info.version = pQuery->value(3).toString();
        const int storedChecksum = pQuery->value(4).toInt();
        const QString path = dataFilePath(storage, info.analysisId);
        const QByteArray stored = readWholeFile(path);
        if (storedChecksum != checksum(stored)) {
            kLogger.debug() << "WARNING: Corrupt analysis loaded from" << path
                            << "length" << stored.size();
            continue;
        }
        info.data = qUncompress(stored);
        bytes += info.data.size();
        analyses.append(info);
    }
    kLogger.debug() << "AnalysisDAO fetched" << analyses.size() << "analyses,"
                    << bytes << "bytes for track" << trackId.value() << "in"
                    << QStringLiteral("%1ms").arg(timer.elapsed());
    return analyses;
}

bool AnalysisDao::saveAnalysis(AnalysisInfo* pAnalysis) {
    if (!pAnalysis || !m_database.isOpen()) {
        return false;
    }
    if (!pAnalysis->trackId.isValid()) {
        kLogger.debug() << "Can't save analysis since trackId is invalid.";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    const QByteArray compressed = compressData(pAnalysis->data);
    const int dataChecksum = checksum(compressed);

    QSqlQuery query(m_database);
    const bool isNew = pAnalysis->analysisId == -1;
    if (isNew) {
        query.prepare(withTable(
                "INSERT INTO %1 (track_id, type, description, version, data_checksum) "
                "VALUES (:trackId,:type,:description,:version,:data_checksum)"));
    } else {
        query.prepare(withTable(
                "UPDATE %1 SET track_id = :trackId,type = :type,"
                "description = :description,version = :version,"
                "data_checksum = :data_checksum WHERE id = :analysisId"));
        query.bindValue(QStringLiteral(":analysisId"), pAnalysis->analysisId);
    }
    query.bindValue(QStringLiteral(":trackId"), pAnalysis->trackId.toVariant());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(pAnalysis->type));
    query.bindValue(QStringLiteral(":description"), pAnalysis->description);
    query.bindValue(QStringLiteral(":version"), pAnalysis->version);
    query.bindValue(QStringLiteral(":data_checksum"), dataChecksum);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query,
                isNew ? QStringLiteral("couldn't save new analysis")
                      : QStringLiteral("couldn't update existing analysis"));
        return false;
    }
    if (isNew) {
        pAnalysis->analysisId = query.lastInsertId().toInt();
    }

    const QString path = dataFilePath(pAnalysis->analysisId);
    if (!saveDataToFile(path, compressed)) {
        kLogger.debug() << "WARNING: Couldn't save analysis data to file" << path;
        return false;
    }
    kLogger.debug() << "AnalysisDAO saved analysis" << pAnalysis->analysisId
                    << QStringLiteral("%1 (%2 compressed)")
                               .arg(pAnalysis->data.size())
                               .arg(compressed.size())
                    << "bytes for track" << pAnalysis->trackId.value() << "in"
                    << QStringLiteral("%1ms").arg(timer.elapsed());
    return true;
}

// The bytes go to "<name>.tmp" first, which then replaces the file in one
// rename(2): a reader sees the old bytes or the new ones, and a failure
// leaves the old file. QFile::rename would refuse the existing target, and
// removing it first could leave no file at all.
bool AnalysisDao::saveDataToFile(const QString& fileName, const QByteArray& data) const {
    const QString tempName = fileName + kTempSuffix;
    if (QFileInfo::exists(tempName) && !QFile::remove(tempName)) {
        return false;
    }
    if (!writeNewFile(tempName, data)) {
        return false;
    }
    return std::rename(QFile::encodeName(tempName).constData(),
                   QFile::encodeName(fileName).constData()) == 0;
}

bool AnalysisDao::deleteAnalysis(int analysisId) {
    if (analysisId == -1) {
        return false;
    }
    QSqlQuery query(m_database);
    query.prepare(withTable("DELETE FROM %1 WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), analysisId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("couldn't delete analysis"));
        return false;
    }
    QFile::remove(dataFilePath(analysisId));
    return true;
}

bool AnalysisDao::deleteAnalysesForTrack(TrackId trackId) {
    if (!trackId.isValid()) {
        return false;
    }
    QSqlQuery query(m_database);
    query.prepare(withTable("SELECT id FROM %1 where track_id = :track_id"));
    query.bindValue(QStringLiteral(":track_id"), trackId.toVariant());
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query,
                QStringLiteral("couldn't delete analyses for track %1").arg(trackId.value()));
        return false;
    }
    const QList<int> ids = selectIds(&query);
    for (int id : ids) {
        deleteAnalysis(id);
    }
    return true;
}

void AnalysisDao::deleteAnalyses(const QList<TrackId>& trackIds) {
    const QString ids = kwelo::dao::joinTrackIds(trackIds);
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral(
            "SELECT track_analysis.id FROM track_analysis WHERE track_id in (%1)")
                    .arg(ids));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("couldn't delete analysis"));
    }
    const QDir storage = getAnalysisStoragePath();
    for (int id : selectIds(&query)) {
        QFile::remove(dataFilePath(storage, id));
    }
    query.prepare(QStringLiteral("DELETE FROM track_analysis WHERE track_id in (%1)").arg(ids));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("couldn't delete analysis"));
    }
}

bool AnalysisDao::saveWaveform(AnalysisInfo* pAnalysis, const Waveform& waveform) {
    pAnalysis->description = waveform.getDescription();
    pAnalysis->version = waveform.getVersion();
    pAnalysis->data = waveform.toByteArray();
    const bool saved = saveAnalysis(pAnalysis);
    if (saved) {
        waveform.setSaveState(Waveform::SaveState::Saved);
    }
    return saved;
}

void AnalysisDao::saveTrackAnalyses(TrackId trackId,
        ConstWaveformPointer pWaveform,
        ConstWaveformPointer pWaveSummary) {
    if (!WaveformSettings(m_pConfig).waveformCachingEnabled()) {
        return;
    }
    if (!pWaveform || !pWaveSummary ||
            pWaveform->saveState() != Waveform::SaveState::SavePending ||
            pWaveSummary->saveState() != Waveform::SaveState::SavePending) {
        return;
    }
    AnalysisInfo analysis;
    analysis.trackId = trackId;
    analysis.type = TYPE_WAVEFORM;
    // An existing waveform replaces its row and file.
    analysis.analysisId = pWaveform->getId();
    const bool waveformSaved = saveWaveform(&analysis, *pWaveform);
    kLogger.debug() << (waveformSaved ? "Saved" : "Failed to save")
                    << "waveform analysis for trackId" << trackId.value()
                    << "analysisId" << analysis.analysisId;

    // Every stored summary is a new row.
    analysis.analysisId = -1;
    analysis.type = TYPE_WAVESUMMARY;
    const bool summarySaved = saveWaveform(&analysis, *pWaveSummary);
    kLogger.debug() << (summarySaved ? "Saved" : "Failed to save")
                    << "waveform summary analysis for trackId" << trackId.value()
                    << "analysisId" << analysis.analysisId;
}

std::optional<QList<int>> AnalysisDao::selectIdsOfType(
        const QSqlDatabase& database, AnalysisType type) {
    QSqlQuery query(database);
    query.prepare(withTable("SELECT id FROM %1 WHERE type=:type"));
    query.bindValue(QStringLiteral(":type"), static_cast<int>(type));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query,
                QStringLiteral("couldn't get analyses of type %1").arg(static_cast<int>(type)));
        return std::nullopt;
    }
    return selectIds(&query);
}

qint64 AnalysisDao::getDiskUsageInBytes(const QSqlDatabase& database, AnalysisType type) const {
    const std::optional<QList<int>> ids = selectIdsOfType(database, type);
    if (!ids) {
        return 0;
    }
    const QDir storage = getAnalysisStoragePath();
    qint64 bytes = 0;
    for (int id : *ids) {
        // A missing file counts 0.
        bytes += QFileInfo(dataFilePath(storage, id)).size();
    }
    return bytes;
}

bool AnalysisDao::deleteAnalysesByType(const QSqlDatabase& database, AnalysisType type) const {
    const std::optional<QList<int>> ids = selectIdsOfType(database, type);
    if (!ids) {
        return false;
    }
    const QDir storage = getAnalysisStoragePath();
    for (int id : *ids) {
        QFile::remove(dataFilePath(storage, id));
    }
    QSqlQuery query(database);
    query.prepare(withTable("DELETE FROM %1 WHERE type=:type"));
    query.bindValue(QStringLiteral(":type"), static_cast<int>(type));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("couldn't delete analysis"));
    }
    return true;
}
