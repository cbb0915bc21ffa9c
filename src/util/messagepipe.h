#pragma once

#include <QSharedPointer>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

// A bounded lock-free ring for one producer thread and one consumer thread.
// A ring of capacity N has N + 1 places so that full and empty differ; the
// places are padded by one cache line on both sides and each index lives on
// its own line, so the two threads never share a line.
//
// Threads: construction and destruction on any thread while neither end is
// in use (they allocate). tryPush on the producer thread, front and pop on
// the consumer thread: wait-free, never allocate.
template <typename T>
class SPSCQueue {
  public:
    static constexpr std::size_t kCacheLine = 64;

    explicit SPSCQueue(std::size_t capacity) :
            m_places(capacity + 1),
            m_storage(std::make_unique<T[]>(m_places + 2 * kPadding)) {
    }
    SPSCQueue(const SPSCQueue&) = delete;
    SPSCQueue& operator=(const SPSCQueue&) = delete;

    std::size_t capacity() const {
        return m_places - 1;
    }

    // Producer. False when full.
    bool tryPush(const T& item) {
        const std::size_t write = m_write.value.load(std::memory_order_relaxed);
        const std::size_t next = advance(write);
        if (next == m_cachedRead.value) {
            m_cachedRead.value = m_read.value.load(std::memory_order_acquire);
            if (next == m_cachedRead.value) {
                return false;
            }
        }
        place(write) = item;
        m_write.value.store(next, std::memory_order_release);
        return true;
    }

    // Producer. False when a push would fail now.
    bool hasRoom() {
        const std::size_t next = advance(m_write.value.load(std::memory_order_relaxed));
        if (next == m_cachedRead.value) {
            m_cachedRead.value = m_read.value.load(std::memory_order_acquire);
        }
        return next != m_cachedRead.value;
    }

    // Consumer. Null when empty; valid until pop.
    T* front() {
        const std::size_t read = m_read.value.load(std::memory_order_relaxed);
        if (read == m_cachedWrite.value) {
            m_cachedWrite.value = m_write.value.load(std::memory_order_acquire);
            if (read == m_cachedWrite.value) {
                return nullptr;
            }
        }
        return &place(read);
    }
    // Consumer, after front gave an item.
    void pop() {
        const std::size_t read = m_read.value.load(std::memory_order_relaxed);
        m_read.value.store(advance(read), std::memory_order_release);
    }

  private:
    static constexpr std::size_t kPadding = std::max<std::size_t>(1, kCacheLine / sizeof(T));

    template <typename V>
    struct alignas(kCacheLine) Line {
        V value{};
    };

    std::size_t advance(std::size_t index) const {
        return index + 1 == m_places ? 0 : index + 1;
    }
    T& place(std::size_t index) {
        return m_storage[kPadding + index];
    }

    const std::size_t m_places;
    std::unique_ptr<T[]> m_storage;
    Line<std::atomic<std::size_t>> m_write;
    Line<std::size_t> m_cachedRead;
    Line<std::atomic<std::size_t>> m_read;
    Line<std::size_t> m_cachedWrite;
};

// One end of a two-way pipe of two SPSC queues: it writes Sent items into
// one and reads Received items from the other. The other end is the
// MessagePipe<Received, Sent> over the same two queues.
//
// Threads: each end belongs to one thread; see SPSCQueue.
template <typename Sent, typename Received>
class MessagePipe {
  public:
    MessagePipe() = default;
    MessagePipe(QSharedPointer<SPSCQueue<Sent>> pSendQueue,
            QSharedPointer<SPSCQueue<Received>> pReceiveQueue) :
            m_pSendQueue(std::move(pSendQueue)),
            m_pReceiveQueue(std::move(pReceiveQueue)) {
    }

    bool isValid() const {
        return m_pSendQueue && m_pReceiveQueue;
    }
    // False when the queue is full; the item is not sent.
    bool writeMessage(const Sent& message) {
        return m_pSendQueue->tryPush(message);
    }
    // False when writeMessage would fail now.
    bool canWrite() {
        return m_pSendQueue->hasRoom();
    }
    // The next received item; nothing when none is waiting.
    std::optional<Received> readMessage() {
        Received* pFront = m_pReceiveQueue->front();
        if (pFront == nullptr) {
            return std::nullopt;
        }
        Received message = *pFront;
        m_pReceiveQueue->pop();
        return message;
    }

    void reset() {
        m_pSendQueue.reset();
        m_pReceiveQueue.reset();
    }

  private:
    QSharedPointer<SPSCQueue<Sent>> m_pSendQueue;
    QSharedPointer<SPSCQueue<Received>> m_pReceiveQueue;
};

// Both ends of a new pipe with the given capacity in each direction.
template <typename UserToEngine, typename EngineToUser>
struct MessagePipePair {
    MessagePipe<UserToEngine, EngineToUser> userEnd;
    MessagePipe<EngineToUser, UserToEngine> engineEnd;

    explicit MessagePipePair(std::size_t capacity) {
        auto pRequests = QSharedPointer<SPSCQueue<UserToEngine>>::create(capacity);
        auto pResponses = QSharedPointer<SPSCQueue<EngineToUser>>::create(capacity);
        userEnd = MessagePipe<UserToEngine, EngineToUser>(pRequests, pResponses);
        engineEnd = MessagePipe<EngineToUser, UserToEngine>(pResponses, pRequests);
    }
};
