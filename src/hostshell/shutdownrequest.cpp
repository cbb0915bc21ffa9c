#include "hostshell/shutdownrequest.h"

#include <csignal>

namespace kwelo::hostshell {

std::atomic<bool> ShutdownRequest::s_requested{false};

namespace {

extern "C" void handleShutdownSignal(int) {
    ShutdownRequest::request();
}

} // namespace

void ShutdownRequest::installSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = handleShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace kwelo::hostshell
