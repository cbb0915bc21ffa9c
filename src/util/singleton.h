#pragma once

#include <QtDebug>

#include "util/assert.h"

// Process-wide services with an explicit lifetime: created once by their
// owner (usually the core services), reached from anywhere, destroyed in a
// fixed order at shutdown.
template<class T>
class Singleton {
  public:
    template<typename... Args>
    static T* createInstance(Args&&... args) {
        VERIFY_OR_DEBUG_ASSERT(!s_instance) {
            qWarning() << "Singleton class has already been created!";
            return s_instance;
        }
        s_instance = new T(std::forward<Args>(args)...);
        return s_instance;
    }

    static T* instance() {
        VERIFY_OR_DEBUG_ASSERT(s_instance) {
            qWarning() << "Singleton class has not been created yet, returning nullptr";
        }
        return s_instance;
    }

    static bool hasInstance() {
        return s_instance != nullptr;
    }

    static void destroy() {
        VERIFY_OR_DEBUG_ASSERT(s_instance) {
            qWarning() << "Singleton class has already been destroyed!";
            return;
        }
        delete s_instance;
        s_instance = nullptr;
    }

  protected:
    Singleton() = default;
    virtual ~Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

  private:
    static inline T* s_instance = nullptr;
};
