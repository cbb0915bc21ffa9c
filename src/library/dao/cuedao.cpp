#include "library/dao/cuedao.h"

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>

#include "util/assert.h"
#include "util/color/rgbcolor.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("CueDAO");

// ORDER BY id keeps the duplicate hot cue rule (the last stored cue wins)
// independent of the query plan; the track index delivers that order.
const QString kLoadStatement = QStringLiteral("SELECT * FROM cues WHERE track_id=:id ORDER BY id");
const QString kInsertStatement = QStringLiteral(
        "INSERT INTO cues (track_id, type, position, length, hotcue, label, color) "
        "VALUES (:track_id, :type, :position, :length, :hotcue, :label, :color)");
const QString kUpdateStatement = QStringLiteral(
        "UPDATE cues SET track_id=:track_id,type=:type,position=:position,length=:length,"
        "hotcue=:hotcue,label=:label,color=:color WHERE id=:id");
const QString kDeleteForTracksStatement = QStringLiteral("DELETE FROM cues WHERE track_id in (%1)");
const QString kDeleteOrphansStatement =
        QStringLiteral("DELETE FROM cues WHERE track_id=:track_id AND id NOT IN (%1)");

// Stored positions and lengths count samples of an interleaved stereo signal.
constexpr double kFramesPerSample = 0.5;
constexpr double kSamplesPerFrame = 2.0;
constexpr kwelo::RgbColor::code_t kBlack = 0x000000;

}  // namespace

// Column indexes of the load statement, looked up once per prepared query.
struct CueDAO::CueColumns {
    explicit CueColumns(const QSqlRecord& record) :
            id(record.indexOf(QStringLiteral("id"))),
            type(record.indexOf(QStringLiteral("type"))),
            position(record.indexOf(QStringLiteral("position"))),
            length(record.indexOf(QStringLiteral("length"))),
            hotcue(record.indexOf(QStringLiteral("hotcue"))),
            label(record.indexOf(QStringLiteral("label"))),
            color(record.indexOf(QStringLiteral("color"))) {
    }
    int id;
    int type;
    int position;
    int length;
    int hotcue;
    int label;
    int color;
};

namespace {

CuePointer cueFromRow(const QSqlQuery& query, const CueDAO::CueColumns& columns) {
    const DbId id = DbId::fromVariant(query.value(columns.id));
    const auto type = static_cast<kwelo::CueType>(query.value(columns.type).toInt());
    const auto position = kwelo::audio::FramePos::fromEngineSamplePosMaybeInvalid(
            query.value(columns.position).toDouble());
    const double lengthFrames = query.value(columns.length).toDouble() * kFramesPerSample;
    const int hotCue = query.value(columns.hotcue).toInt();
    const QString label = query.value(columns.label).toString();
    const auto color = kwelo::RgbColor::fromQVariant(query.value(columns.color));
    VERIFY_OR_DEBUG_ASSERT(color) {
        return CuePointer();
    }
    if (type == kwelo::CueType::Loop && lengthFrames == 0.0) {
        qWarning() << "Discard loop cue" << hotCue << "found in database with length of 0";
        return CuePointer();
    }
    if (type == kwelo::CueType::HotCue && position == kwelo::audio::FramePos(0) &&
            color->code() == kBlack) {
        qWarning() << "Discard black hot cue" << hotCue << "found in database at position 0";
        return CuePointer();
    }
    return CuePointer(new Cue(id, type, position, lengthFrames, hotCue, label, *color));
}

// Drops from the list the earlier cue that held the new cue's hot cue number.
void dropDuplicateHotCue(
        QList<CuePointer>* pCues, QMap<int, CuePointer>* pByHotCue, const CuePointer& pCue) {
    const int hotCue = pCue->getHotCue();
    if (hotCue == Cue::kNoHotCue) {
        return;
    }
    const CuePointer pEarlier = pByHotCue->take(hotCue);
    if (pEarlier) {
        qWarning() << "Dropping hot cue" << pEarlier->getId() << "with duplicate number" << hotCue;
        pCues->removeOne(pEarlier);
    }
    pByHotCue->insert(hotCue, pCue);
}

}  // namespace

void CueDAO::initialize(const QSqlDatabase& database) {
    m_loadQuery.reset();
    m_loadColumns.reset();
    DAO::initialize(database);
}

void CueDAO::disconnectDatabase() {
    m_loadQuery.reset();
    m_loadColumns.reset();
    DAO::disconnectDatabase();
}

QSqlQuery* CueDAO::loadQuery() const {
    if (m_loadQuery) {
        return &*m_loadQuery;
    }
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    const bool prepared = query.prepare(kLoadStatement);
    VERIFY_OR_DEBUG_ASSERT(prepared && !query.lastError().isValid()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return nullptr;
    }
    m_loadQuery.emplace(std::move(query));
    return &*m_loadQuery;
}

QList<CuePointer> CueDAO::getCuesForTrack(TrackId trackId) const {
    QList<CuePointer> cues;
    QSqlQuery* pQuery = loadQuery();
    if (pQuery) {
        pQuery->bindValue(QStringLiteral(":id"), trackId.toVariant());
    }
    if (!pQuery || !pQuery->exec()) {
        kLogger.warning() << "Failed to load cues of track" << trackId;
        DEBUG_ASSERT(!"failed query");
        // Prepared afresh next time, in case the table changed under it.
        m_loadQuery.reset();
        m_loadColumns.reset();
        return cues;
    }
    if (!m_loadColumns) {
        m_loadColumns = std::make_shared<const CueColumns>(pQuery->record());
    }
    const CueColumns& columns = *m_loadColumns;
    QMap<int, CuePointer> byHotCue;
    while (pQuery->next()) {
        const CuePointer pCue = cueFromRow(*pQuery, columns);
        if (!pCue) {
            continue;
        }
        dropDuplicateHotCue(&cues, &byHotCue, pCue);
        cues.append(pCue);
    }
    // Ends the read at once; the statement stays prepared.
    pQuery->finish();
    return cues;
}

bool CueDAO::deleteCuesForTracks(const QList<TrackId>& trackIds) const {
    qDebug() << "CueDAO::deleteCuesForTracks" << QThread::currentThread()
             << m_database.connectionName();
    QSqlQuery query(m_database);
    // Integers only: the ids are written into the statement.
    const QString statement = kDeleteForTracksStatement.arg(kwelo::dao::joinTrackIds(trackIds));
    if (query.prepare(statement) && query.exec()) {
        return true;
    }
    KWELO_LOG_FAILED_QUERY(query, QString());
    return false;
}

bool CueDAO::saveCue(TrackId trackId, Cue* pCue) const {
    VERIFY_OR_DEBUG_ASSERT(pCue) {
        return false;
    }
    const bool isNew = !pCue->getId().isValid();
    QSqlQuery query(m_database);
    if (!query.prepare(isNew ? kInsertStatement : kUpdateStatement)) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    if (!isNew) {
        query.bindValue(QStringLiteral(":id"), pCue->getId().toVariant());
    }
    query.bindValue(QStringLiteral(":track_id"), trackId.toVariant());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(pCue->getType()));
    query.bindValue(
            QStringLiteral(":position"), pCue->getPosition().toEngineSamplePosMaybeInvalid());
    query.bindValue(QStringLiteral(":length"), pCue->getLengthFrames() * kSamplesPerFrame);
    query.bindValue(QStringLiteral(":hotcue"), pCue->getHotCue());
    // Never NULL: the column is NOT NULL.
    const QString label = pCue->getLabel();
    query.bindValue(QStringLiteral(":label"), label.isEmpty() ? QStringLiteral("") : label);
    query.bindValue(QStringLiteral(":color"), static_cast<uint>(pCue->getColor().code()));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    if (isNew) {
        const DbId newId = DbId::fromVariant(query.lastInsertId());
        DEBUG_ASSERT(newId.isValid());
        pCue->setId(newId);
    }
    DEBUG_ASSERT(pCue->getId().isValid());
    pCue->setDirty(false);
    return true;
}

void CueDAO::saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const {
    DEBUG_ASSERT(trackId.isValid());
    QStringList keptIds;
    keptIds.reserve(cueList.size());
    for (const CuePointer& pCue : cueList) {
        DEBUG_ASSERT(pCue->getId().isValid() || pCue->isDirty());
        if (pCue->isDirty()) {
            saveCue(trackId, pCue.get());
        }
        const DbId id = pCue->getId();
        VERIFY_OR_DEBUG_ASSERT(id.isValid()) {
            continue;
        }
        keptIds.append(QString::number(id.value()));
    }
    // Integers only: the ids are written into the statement.
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    const bool prepared =
            query.prepare(kDeleteOrphansStatement.arg(keptIds.join(QLatin1Char(','))));
    DEBUG_ASSERT(prepared && !query.lastError().isValid());
    query.bindValue(QStringLiteral(":track_id"), trackId.toVariant());
    if (!query.exec()) {
        kLogger.warning() << "Failed to delete orphaned cues of track" << trackId;
        DEBUG_ASSERT(!"failed query");
        return;
    }
    const int deleted = query.numRowsAffected();
    if (deleted > 0) {
        kLogger.debug() << "Deleted" << deleted << "orphaned cue(s) of track" << trackId;
    }
}
