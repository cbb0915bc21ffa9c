#pragma once

#include <QMutex>
#include <QThread>
#include <atomic>

#include "track/beats.h"
#include "util/realtime.h"

// Hands a deck control's beats from the thread that loads a track or changes
// its beats to the engine thread. The writer replaces the grid under a lock
// the engine thread never takes; the engine thread reads the plain pointer
// while it counts itself in as a reader, and a replaced grid is released only
// once no reader holds it, by the writer. So the engine thread sees the whole
// old grid or the whole new one, and never frees one.
class BeatsExchange {
  public:
    // Engine thread (or any reader); never blocks, allocates or frees.
    class Reader {
      public:
        explicit Reader(const BeatsExchange& exchange) :
                m_readers(exchange.m_readers) {
            m_readers.fetch_add(1);
            m_pBeats = exchange.m_pBeats.load();
        }
        ~Reader() {
            m_readers.fetch_sub(1);
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const kwelo::Beats* get() const {
            return m_pBeats;
        }
        const kwelo::Beats* operator->() const {
            return m_pBeats;
        }
        explicit operator bool() const {
            return m_pBeats != nullptr;
        }

      private:
        std::atomic<int>& m_readers;
        const kwelo::Beats* m_pBeats;
    };

    // Not the engine thread: may wait for a reader and frees the old grid.
    void replace(BeatsPointer pBeats) {
        DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
        const QMutexLocker locker(&m_lock);
        BeatsPointer pOld = std::move(m_pOwner);
        m_pOwner = std::move(pBeats);
        m_pBeats.store(m_pOwner.get());
        // Readers count themselves in before they load, so once the count
        // drops to 0 nobody can still hold the old grid.
        while (m_readers.load() > 0) {
            QThread::yieldCurrentThread();
        }
        pOld.reset();
    }

    // Not the engine thread: a counted reference to the current grid.
    BeatsPointer shared() const {
        const QMutexLocker locker(&m_lock);
        return m_pOwner;
    }

    // Any thread.
    bool isEmpty() const {
        return m_pBeats.load() == nullptr;
    }

  private:
    mutable QMutex m_lock;
    BeatsPointer m_pOwner;
    std::atomic<const kwelo::Beats*> m_pBeats{nullptr};
    mutable std::atomic<int> m_readers{0};
};
