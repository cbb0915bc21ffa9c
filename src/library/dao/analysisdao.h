#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "library/dao/dao.h"
#include "preferences/usersettings.h"
#include "track/trackid.h"
#include "waveform/waveform.h"

class QSqlQuery;

// Analyses too large for the track tables (waveforms and their summaries):
// one row of "track_analysis" each, its compressed bytes in a file of the
// analysis folder named by the row id. Used on one thread at a time.
class AnalysisDao : public DAO {
  public:
    static const QString s_analysisTableName;

    enum AnalysisType {
        TYPE_UNKNOWN = 0,
        TYPE_WAVEFORM = 1,
        TYPE_WAVESUMMARY = 2,
    };

    struct AnalysisInfo {
        int analysisId = -1;
        TrackId trackId;
        AnalysisType type = TYPE_UNKNOWN;
        QString description;
        QString version;
        QByteArray data;
    };

    explicit AnalysisDao(UserSettingsPointer pConfig);
    ~AnalysisDao() override = default;

    QDir getAnalysisStoragePath() const;

    QList<AnalysisInfo> getAnalysesForTrack(TrackId trackId);
    QList<AnalysisInfo> getAnalysesForTrackByType(TrackId trackId, AnalysisType type);

    // Inserts (analysisId -1, which then receives the new row's id) or
    // updates the row, then writes the data file.
    bool saveAnalysis(AnalysisInfo* pAnalysis);
    bool deleteAnalysis(int analysisId);
    bool deleteAnalysesForTrack(TrackId trackId);
    void deleteAnalyses(const QList<TrackId>& trackIds);

    // Stores both when caching is on and both wait to be saved: the
    // waveform under its own analysis id, the summary always as a new row.
    // A stored one is marked saved.
    void saveTrackAnalyses(TrackId trackId,
            ConstWaveformPointer pWaveform,
            ConstWaveformPointer pWaveSummary);

    // Both run on the given connection; no initialize needed.
    qint64 getDiskUsageInBytes(const QSqlDatabase& database, AnalysisType type) const;
    bool deleteAnalysesByType(const QSqlDatabase& database, AnalysisType type) const;

    // The stored form of the data: big-endian length, then a zlib stream.
    static QByteArray compressData(const QByteArray& data);
    // CRC-16 of ISO 3309 (X.25) over the stored bytes.
    static quint16 checksum(const QByteArray& storedBytes);

  private:
    // The track's analyses, of one type when given.
    QList<AnalysisInfo> getAnalyses(TrackId trackId, std::optional<AnalysisType> type);
    // The ids of the analyses of a type; nothing when the query fails.
    static std::optional<QList<int>> selectIdsOfType(
            const QSqlDatabase& database, AnalysisType type);
    QList<AnalysisInfo> loadAnalysesFromQuery(TrackId trackId, QSqlQuery* pQuery);
    bool saveDataToFile(const QString& fileName, const QByteArray& data) const;
    bool saveWaveform(AnalysisInfo* pAnalysis, const Waveform& waveform);
    QString dataFilePath(int analysisId) const;
    static QString dataFilePath(const QDir& storage, int analysisId);

    UserSettingsPointer m_pConfig;
};
