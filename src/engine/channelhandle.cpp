#include "engine/channelhandle.h"

#include "util/assert.h"

ChannelHandle ChannelHandleFactory::getOrCreateHandle(const QString& group) {
    ChannelHandle& handle = m_groupToHandle[group];
    if (handle.valid()) {
        return handle;
    }
    handle = ChannelHandle(m_iNextHandle++);
    DEBUG_ASSERT(handle.valid());
    DEBUG_ASSERT(!m_handleToGroup.contains(handle));
    m_handleToGroup.insert(handle, group);
    return handle;
}

ChannelHandle ChannelHandleFactory::handleForGroup(const QString& group) const {
    return m_groupToHandle.value(group);
}

QString ChannelHandleFactory::groupForHandle(const ChannelHandle& handle) const {
    return m_handleToGroup.value(handle);
}
