#include "util/criticalerror.h"

#include <atomic>

namespace kwelo {

namespace {

std::atomic<CriticalErrorPresenter> s_presenter{nullptr};

} // namespace

CriticalErrorPresenter installCriticalErrorPresenter(CriticalErrorPresenter presenter) {
    return s_presenter.exchange(presenter, std::memory_order_acq_rel);
}

bool presentCriticalErrorAndQuit(const QString& message) {
    const CriticalErrorPresenter presenter = s_presenter.load(std::memory_order_acquire);
    if (!presenter) {
        return false;
    }
    presenter(message);
    return true;
}

} // namespace kwelo
