#include "engine/sync/synccontrol.h"

SyncControl::SyncControl(const QString& group,
        UserSettingsPointer pConfig,
        EngineChannel* pChannel,
        EngineSync* pEngineSync) :
        EngineControl(group, std::move(pConfig)),
        m_pChannel(pChannel),
        m_pEngineSync(pEngineSync) {
}

SyncControl::~SyncControl() = default;
