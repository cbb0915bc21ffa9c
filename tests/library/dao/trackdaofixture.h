#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "daotestdatabase.h"
#include "library/dao/analysisdao.h"
#include "library/dao/cuedao.h"
#include "library/dao/libraryhashdao.h"
#include "library/dao/playlistdao.h"
#include "library/dao/trackdao.h"
#include "preferences/usersettings.h"
#include "sources/soundsourceproxy.h"
#include "support/tempdir.h"
#include "track/globaltrackcache.h"
#include "track/track.h"

namespace kwelo::test {

// Saves what the track cache evicts through the DAO, as the collection does.
class TrackDaoSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track* pEvictedTrack) noexcept override {
        if (m_pDao && pEvictedTrack->getId().isValid() && pEvictedTrack->isDirty()) {
            m_pDao->saveTrack(pEvictedTrack);
        }
    }
    TrackDAO* m_pDao = nullptr;
};

// A track DAO with its neighbours on one library file, the decoders
// registered and the track cache created with a saver calling saveTrack (the
// core services do both in the program).
class TrackDaoFixture : public testing::Test {
  protected:
    TrackDaoFixture() :
            m_pConfig(std::make_shared<UserSettings>(QString(), QString(), m_files.path())),
            m_analysisDao(m_pConfig),
            m_trackDao(m_cueDao, m_playlistDao, m_analysisDao, m_hashDao, m_pConfig) {
    }

    void SetUp() override {
        ASSERT_TRUE(kwelo::SoundSourceProxy::registerProviders());
        const QSqlDatabase database = m_db.database();
        m_cueDao.initialize(database);
        m_playlistDao.initialize(database);
        m_analysisDao.initialize(database);
        m_hashDao.initialize(database);
        m_trackDao.initialize(database);
        m_saver.m_pDao = &m_trackDao;
        GlobalTrackCache::createInstance(&m_saver);
    }

    void TearDown() override {
        GlobalTrackCache::destroyInstance();
        QCoreApplication::processEvents();
    }

    TempDir m_files;
    DaoTestDatabase m_db;
    UserSettingsPointer m_pConfig;
    CueDAO m_cueDao;
    PlaylistDAO m_playlistDao;
    AnalysisDao m_analysisDao;
    LibraryHashDAO m_hashDao;
    TrackDAO m_trackDao;
    TrackDaoSaver m_saver;
};

} // namespace kwelo::test
