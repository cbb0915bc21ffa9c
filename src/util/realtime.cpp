#include "util/realtime.h"

namespace kwelo::realtime {

namespace {

thread_local bool tl_engineThread = false;

} // namespace

bool isEngineThread() noexcept {
    return tl_engineThread;
}

ScopedEngineThread::ScopedEngineThread() noexcept
        : m_wasEngineThread(tl_engineThread) {
    tl_engineThread = true;
}

ScopedEngineThread::~ScopedEngineThread() {
    tl_engineThread = m_wasEngineThread;
}

} // namespace kwelo::realtime
