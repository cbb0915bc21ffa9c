#include "library/dao/cuedao.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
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

// The SQLite handle under an open connection of Qt's SQLite driver.
sqlite3* nativeHandle(const QSqlDatabase& database) {
    if (!database.isOpen()) {
        return nullptr;
    }
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    return *static_cast<sqlite3* const*>(handle.constData());
}

void logFailedStatement(sqlite3* pDb, const QString& context) {
    kLogger.warning().noquote()
            << QStringLiteral("FAILED QUERY [%1]").arg(QString::fromLatin1(kLoadStatement))
            << (pDb ? QString::fromUtf8(sqlite3_errmsg(pDb))
                    : QStringLiteral("no open SQLite connection"))
            << context;
}

}  // namespace

void CueDAO::StatementFinalizer::operator()(sqlite3_stmt* pStatement) const {
    sqlite3_finalize(pStatement);
}

void CueDAO::initialize(const QSqlDatabase& database) {
    m_pLoadStatement.reset();
    DAO::initialize(database);
}

void CueDAO::disconnectDatabase() {
    m_pLoadStatement.reset();
    DAO::disconnectDatabase();
}

sqlite3_stmt* CueDAO::loadStatement() const {
    sqlite3* const pDb = nativeHandle(m_database);
    if (m_pLoadStatement && sqlite3_db_handle(m_pLoadStatement.get()) == pDb) {
        return m_pLoadStatement.get();
    }
    // The connection was reopened under the same name: its old statement
    // would keep the old handle from closing.
    m_pLoadStatement.reset();
    sqlite3_stmt* pStatement = nullptr;
    if (!pDb || sqlite3_prepare_v2(pDb, kLoadStatement, -1, &pStatement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pStatement);
        logFailedStatement(pDb, QString());
        return nullptr;
    }
    m_pLoadStatement.reset(pStatement);
    return pStatement;
}

QList<CuePointer> CueDAO::getCuesForTrack(TrackId trackId) const {
    QList<CuePointer> cues;
    cues.reserve(kTypicalCuesPerTrack);
    sqlite3_stmt* const pStatement = loadStatement();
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
        // Ends the read at once; the statement stays prepared.
        sqlite3_reset(pStatement);
        return cues;
    }
    if (pStatement) {
        logFailedStatement(sqlite3_db_handle(pStatement), QString());
        // Prepared afresh next time, in case the table changed under it.
        m_pLoadStatement.reset();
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
