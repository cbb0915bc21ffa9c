#pragma once

// Internal consistency checks. A failed check is reported as one critical log
// line of a fixed form (see kwelo::Logging) and execution continues along the
// caller's own recovery path; the checks are active in every build type.

namespace kwelo {

// Reports a failed check; never returns early or aborts.
void reportFailedDebugAssert(const char* condition,
        const char* function,
        const char* file,
        int line);

} // namespace kwelo

#define DEBUG_ASSERT(cond)                                                    \
    do {                                                                      \
        if (!static_cast<bool>(cond)) [[unlikely]] {                          \
            ::kwelo::reportFailedDebugAssert(#cond, Q_FUNC_INFO, __FILE__, __LINE__); \
        }                                                                     \
    } while (0)

// Reports the failed check and then runs the statement or block that follows:
//     VERIFY_OR_DEBUG_ASSERT(ptr) { return false; }
#define VERIFY_OR_DEBUG_ASSERT(cond)                                         \
    if (!static_cast<bool>(cond) &&                                           \
            (::kwelo::reportFailedDebugAssert(#cond, Q_FUNC_INFO, __FILE__, __LINE__), true))

#include <QtGlobal> // Q_FUNC_INFO
