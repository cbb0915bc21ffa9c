#pragma once

#include <QHash>
#include <QString>
#include <memory>

// The engine's short name for a channel group: a small dense number that
// indexes per-channel tables. Invalid while negative.
//
// Threads: a plain value; any thread.
class ChannelHandle {
  public:
    constexpr ChannelHandle() = default;

    constexpr bool valid() const {
        return m_iHandle >= 0;
    }
    constexpr int handle() const {
        return m_iHandle;
    }

    constexpr bool operator==(const ChannelHandle& other) const = default;

  private:
    friend class ChannelHandleFactory;
    constexpr explicit ChannelHandle(int iHandle) :
            m_iHandle(iHandle) {
    }

    int m_iHandle = -1;
};

inline std::size_t qHash(const ChannelHandle& handle, std::size_t seed = 0) {
    return qHash(handle.handle(), seed);
}

// A channel's handle together with its group.
class ChannelHandleAndGroup {
  public:
    ChannelHandleAndGroup() = default;
    ChannelHandleAndGroup(const ChannelHandle& handle, const QString& name) :
            m_handle(handle),
            m_name(name) {
    }

    const ChannelHandle& handle() const {
        return m_handle;
    }
    const QString& name() const {
        return m_name;
    }

    bool operator==(const ChannelHandleAndGroup& other) const = default;

  private:
    ChannelHandle m_handle;
    QString m_name;
};

inline std::size_t qHash(const ChannelHandleAndGroup& handleGroup, std::size_t seed = 0) {
    return qHash(handleGroup.handle(), seed);
}

// Hands out the handles: the first group asked for gets 0, the next new one
// 1, and so on; a group keeps its handle, and no handle is ever reused. One
// factory is shared by the mixer, the players and the effects.
//
// Threads: no lock; handles are created on the thread that sets up the
// engine (never the audio thread). Lookups may allocate.
class ChannelHandleFactory {
  public:
    ChannelHandle getOrCreateHandle(const QString& group);
    // An invalid handle for a group never asked for.
    ChannelHandle handleForGroup(const QString& group) const;
    // An empty name for a handle never handed out.
    QString groupForHandle(const ChannelHandle& handle) const;

  private:
    int m_iNextHandle = 0;
    QHash<QString, ChannelHandle> m_groupToHandle;
    QHash<ChannelHandle, QString> m_handleToGroup;
};

using ChannelHandleFactoryPointer = std::shared_ptr<ChannelHandleFactory>;
