#include "library/dao/cuedao.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVarLengthArray>
#include <algorithm>
#include <utility>

#include "util/assert.h"
#include "util/color/rgbcolor.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("CueDAO");

// ORDER BY id keeps the duplicate hot cue rule (the last stored cue wins)
// independent of the query plan; the track index delivers that order.
constexpr const char* kLoadStatement =
        "SELECT id, type, position, length, hotcue, label, color FROM cues "
        "WHERE track_id=? ORDER BY id";
// Room for the cues of most tracks at once: a main cue, intro, outro and
// a few hot cues.
constexpr qsizetype kTypicalCuesPerTrack = 16;
// Column indexes of the load statement.
enum LoadColumn { kId, kType, kPosition, kLength, kHotCue, kLabel, kColor };
// The parameters of both writes, in this order; the update's id follows.
constexpr const char* kInsertStatement =
        "INSERT INTO cues (track_id, type, position, length, hotcue, label, color) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kUpdateStatement =
        "UPDATE cues SET track_id=?1,type=?2,position=?3,length=?4,hotcue=?5,label=?6,"
        "color=?7 WHERE id=?8";
enum SaveParameter { kTrackIdParameter = 1, kTypeParameter, kPositionParameter,
    kLengthParameter, kHotCueParameter, kLabelParameter, kColorParameter, kIdParameter };
// The clean-up after a save reads the ids of the track's rows and deletes
// those not kept one by one: a statement that stays the same for every
// track, where a list of kept ids in the text would be prepared per save.
constexpr const char* kTrackCueIdsStatement = "SELECT id FROM cues WHERE track_id=?";
constexpr const char* kDeleteStatement = "DELETE FROM cues WHERE id=?";
const QString kDeleteForTracksStatement = QStringLiteral("DELETE FROM cues WHERE track_id in (%1)");

// Stored positions and lengths count samples of an interleaved stereo signal.
constexpr double kFramesPerSample = 0.5;
constexpr double kSamplesPerFrame = 2.0;
constexpr kwelo::RgbColor::code_t kBlack = 0x000000;

// What Qt's SQLite driver makes of a value; only for values of a storage
// class a column should not hold, so that they convert as they always did.
QVariant driverValue(sqlite3_stmt* pStatement, int column) {
    switch (sqlite3_column_type(pStatement, column)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(sqlite3_column_int64(pStatement, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(pStatement, column));
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(pStatement, column)),
                    sqlite3_column_bytes(pStatement, column));
        default:
            return QString(static_cast<const QChar*>(sqlite3_column_text16(pStatement, column)),
                    sqlite3_column_bytes16(pStatement, column) / static_cast<int>(sizeof(QChar)));
    }
}

bool isInteger(sqlite3_stmt* pStatement, int column) {
    return sqlite3_column_type(pStatement, column) == SQLITE_INTEGER;
}

int intValue(sqlite3_stmt* pStatement, int column) {
    if (isInteger(pStatement, column)) {
        return static_cast<int>(sqlite3_column_int64(pStatement, column));
    }
    return driverValue(pStatement, column).toInt();
}

double doubleValue(sqlite3_stmt* pStatement, int column) {
    const int type = sqlite3_column_type(pStatement, column);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        return sqlite3_column_double(pStatement, column);
    }
    return driverValue(pStatement, column).toDouble();
}

DbId idValue(sqlite3_stmt* pStatement, int column) {
    if (isInteger(pStatement, column)) {
        const int value = static_cast<int>(sqlite3_column_int64(pStatement, column));
        return value >= 0 ? DbId(value) : DbId();
    }
    return DbId::fromVariant(driverValue(pStatement, column));
}

kwelo::RgbColor::optional_t colorValue(sqlite3_stmt* pStatement, int column) {
    if (isInteger(pStatement, column)) {
        return kwelo::RgbColor(static_cast<uint>(sqlite3_column_int64(pStatement, column)));
    }
    return kwelo::RgbColor::fromQVariant(driverValue(pStatement, column));
}

QString textValue(sqlite3_stmt* pStatement, int column) {
    const auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, column));
    if (!pText) {
        return QString();
    }
    return QString::fromUtf8(pText, sqlite3_column_bytes(pStatement, column));
}

CuePointer cueFromRow(sqlite3_stmt* pStatement) {
    const DbId id = idValue(pStatement, kId);
    const auto type = static_cast<kwelo::CueType>(intValue(pStatement, kType));
    const auto position = kwelo::audio::FramePos::fromEngineSamplePosMaybeInvalid(
            doubleValue(pStatement, kPosition));
    const double lengthFrames = doubleValue(pStatement, kLength) * kFramesPerSample;
    const int hotCue = intValue(pStatement, kHotCue);
    const auto color = colorValue(pStatement, kColor);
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
    return CuePointer(new Cue(
            id, type, position, lengthFrames, hotCue, textValue(pStatement, kLabel), *color));
}

// The hot cue numbers of the cues read so far; a track has few.
using HotCueOwners = QVarLengthArray<std::pair<int, Cue*>, 16>;

// Drops from the list the earlier cue that held the new cue's hot cue number.
void dropDuplicateHotCue(QList<CuePointer>* pCues, HotCueOwners* pOwners, const CuePointer& pCue) {
    const int hotCue = pCue->getHotCue();
    if (hotCue == Cue::kNoHotCue) {
        return;
    }
    const auto owner = std::find_if(pOwners->begin(), pOwners->end(),
            [hotCue](const std::pair<int, Cue*>& entry) { return entry.first == hotCue; });
    if (owner == pOwners->end()) {
        pOwners->append({hotCue, pCue.get()});
        return;
    }
    Cue* const pEarlier = std::exchange(owner->second, pCue.get());
    qWarning() << "Dropping hot cue" << pEarlier->getId() << "with duplicate number" << hotCue;
    pCues->removeIf([pEarlier](const CuePointer& pListed) { return pListed.get() == pEarlier; });
}

// Binds what Qt's SQLite driver bound for the values of a cue, so that the
// stored values and their storage classes stay the same.
bool bindCueValues(sqlite3_stmt* pStatement, TrackId trackId, const Cue& cue) {
    // Never NULL: the column is NOT NULL; an empty label is empty text.
    const QString label = cue.getLabel();
    return sqlite3_bind_int64(pStatement, kTrackIdParameter, trackId.value()) == SQLITE_OK &&
            sqlite3_bind_int(pStatement, kTypeParameter, static_cast<int>(cue.getType())) ==
            SQLITE_OK &&
            sqlite3_bind_double(pStatement, kPositionParameter,
                    cue.getPosition().toEngineSamplePosMaybeInvalid()) == SQLITE_OK &&
            sqlite3_bind_double(pStatement, kLengthParameter,
                    cue.getLengthFrames() * kSamplesPerFrame) == SQLITE_OK &&
            sqlite3_bind_int(pStatement, kHotCueParameter, cue.getHotCue()) == SQLITE_OK &&
            kwelo::dao::bindDriverText(pStatement, kLabelParameter, label) == SQLITE_OK &&
            sqlite3_bind_int64(pStatement, kColorParameter,
                    static_cast<uint>(cue.getColor().code())) == SQLITE_OK;
}

}  // namespace

CueDAO::CueDAO() :
        m_loadStatement(kLoadStatement),
        m_insertStatement(kInsertStatement),
        m_updateStatement(kUpdateStatement),
        m_trackCueIdsStatement(kTrackCueIdsStatement),
        m_deleteStatement(kDeleteStatement) {
}

void CueDAO::initialize(const QSqlDatabase& database) {
    resetStatements();
    DAO::initialize(database);
}

void CueDAO::disconnectDatabase() {
    resetStatements();
    DAO::disconnectDatabase();
}

void CueDAO::resetStatements() {
    m_loadStatement.reset();
    m_insertStatement.reset();
    m_updateStatement.reset();
    m_trackCueIdsStatement.reset();
    m_deleteStatement.reset();
}

QList<CuePointer> CueDAO::getCuesForTrack(TrackId trackId) const {
    QList<CuePointer> cues;
    cues.reserve(kTypicalCuesPerTrack);
    kwelo::dao::ConnectionStatement::Run run(m_loadStatement, m_database);
    sqlite3_stmt* const pStatement = run.statement();
    int result = pStatement ? sqlite3_bind_int64(pStatement, 1, trackId.value()) : SQLITE_MISUSE;
    HotCueOwners hotCueOwners;
    while (result == SQLITE_OK || result == SQLITE_ROW) {
        result = sqlite3_step(pStatement);
        if (result != SQLITE_ROW) {
            break;
        }
        const CuePointer pCue = cueFromRow(pStatement);
        if (!pCue) {
            continue;
        }
        dropDuplicateHotCue(&cues, &hotCueOwners, pCue);
        cues.append(pCue);
    }
    if (result == SQLITE_DONE) {
        return cues;
    }
    if (pStatement) {
        run.fail(QString());
    }
    kLogger.warning() << "Failed to load cues of track" << trackId;
    DEBUG_ASSERT(!"failed query");
    return {};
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
    kwelo::dao::ConnectionStatement::Run run(isNew ? m_insertStatement : m_updateStatement,
            m_database);
    sqlite3_stmt* const pStatement = run.statement();
    if (!pStatement) {
        return false;
    }
    const bool bound = bindCueValues(pStatement, trackId, *pCue) &&
            (isNew || sqlite3_bind_int64(pStatement, kIdParameter, pCue->getId().value()) ==
                            SQLITE_OK);
    if (!bound || sqlite3_step(pStatement) != SQLITE_DONE) {
        run.fail(QStringLiteral("Failed to save cue of track %1").arg(trackId.value()));
        return false;
    }
    if (isNew) {
        const DbId newId = kwelo::dao::lastInsertId(pStatement);
        DEBUG_ASSERT(newId.isValid());
        pCue->setId(newId);
    }
    DEBUG_ASSERT(pCue->getId().isValid());
    pCue->setDirty(false);
    return true;
}

void CueDAO::saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const {
    DEBUG_ASSERT(trackId.isValid());
    for (const CuePointer& pCue : cueList) {
        DEBUG_ASSERT(pCue->getId().isValid() || pCue->isDirty());
        if (pCue->isDirty()) {
            saveCue(trackId, pCue.get());
        }
        DEBUG_ASSERT(pCue->getId().isValid());
    }
    if (!deleteOrphanedCues(trackId, cueList)) {
        kLogger.warning() << "Failed to delete orphaned cues of track" << trackId;
        DEBUG_ASSERT(!"failed query");
    }
}

bool CueDAO::deleteOrphanedCues(TrackId trackId, const QList<CuePointer>& keptCues) const {
    // All ids first: what a pending read sees of its own connection's
    // deletions is left open by SQLite.
    QVarLengthArray<int, kTypicalCuesPerTrack> orphanIds;
    {
        kwelo::dao::ConnectionStatement::Run run(m_trackCueIdsStatement, m_database);
        sqlite3_stmt* const pStatement = run.statement();
        int result = pStatement ? sqlite3_bind_int64(pStatement, 1, trackId.value())
                                : SQLITE_MISUSE;
        while (result == SQLITE_OK || result == SQLITE_ROW) {
            result = sqlite3_step(pStatement);
            if (result != SQLITE_ROW) {
                break;
            }
            const int id = sqlite3_column_int(pStatement, 0);
            const bool kept = std::any_of(keptCues.begin(), keptCues.end(),
                    [id](const CuePointer& pCue) { return pCue->getId().value() == id; });
            if (!kept) {
                orphanIds.append(id);
            }
        }
        if (result != SQLITE_DONE) {
            if (pStatement) {
                run.fail(QString());
            }
            return false;
        }
    }
    for (const int id : std::as_const(orphanIds)) {
        kwelo::dao::ConnectionStatement::Run run(m_deleteStatement, m_database);
        sqlite3_stmt* const pStatement = run.statement();
        if (!pStatement) {
            return false;
        }
        if (sqlite3_bind_int64(pStatement, 1, id) != SQLITE_OK ||
                sqlite3_step(pStatement) != SQLITE_DONE) {
            run.fail(QString());
            return false;
        }
    }
    if (!orphanIds.isEmpty()) {
        kLogger.debug() << "Deleted" << orphanIds.size() << "orphaned cue(s) of track" << trackId;
    }
    return true;
}
