#include "control/controlcompressingproxy.h"

#include <QCoreApplication>
#include <QEvent>

#include "control/control.h"

CompressingProxy::CompressingProxy(
        const ConfigKey& key, const RuntimeLoggingCategory& logger, QObject* pParent) :
        QObject(pParent),
        m_key(key),
        m_logger(QString::fromUtf8(logger().categoryName())),
        m_recursiveSearchForLastEventOngoing(false),
        m_recursionDepth(0) {
}

QueuedEventVerdict CompressingProxy::processQueuedEvents() {
    m_recursiveSearchForLastEventOngoing = true;

    if (m_recursionDepth >= kMaxQueuedEventDepth) {
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        if (m_logger().isWarningEnabled()) {
            qCWarning(m_logger()) << QStringLiteral(
                    "Deleted unprocessed events for %1, %2, because too many events "
                    "were in the queue. This indicates a serious performance problem "
                    "with the controller mapping.")
                                             .arg(m_key.group, m_key.item);
        }
        // The outer levels hold older values: let them all drop theirs, so
        // that the newest value, delivered by the caller, is the last one.
        m_recursiveSearchForLastEventOngoing = false;
        return QueuedEventVerdict::Dropped;
    }

    // Delivers every newer queued change nested, one level deeper each. The
    // innermost finds nothing left, passes its change on and clears the flag.
    m_recursionDepth++;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    QueuedEventVerdict verdict = QueuedEventVerdict::Superseded;
    if (m_recursiveSearchForLastEventOngoing) {
        verdict = QueuedEventVerdict::Latest;
        if (m_recursionDepth >= 2 && m_logger().isWarningEnabled()) {
            qCWarning(m_logger())
                    << "Skipped" << m_recursionDepth - 1
                    << QStringLiteral(
                               "superseded events from %1, %2, because the controller "
                               "mapping couldn't process them fast enough.")
                               .arg(m_key.group, m_key.item);
        }
    }
    m_recursionDepth--;
    m_recursiveSearchForLastEventOngoing = false;
    return verdict;
}

void CompressingProxy::slotValueChanged(double value, QObject* obj) {
    switch (processQueuedEvents()) {
        case QueuedEventVerdict::Latest:
            emit signalValueChanged(value, obj);
            return;
        case QueuedEventVerdict::Dropped: {
            // The cleared queue held newer changes than this one; the newest is
            // the control's current value.
            const auto pControl = ControlDoublePrivate::getControl(
                    m_key, ControlFlag::AllowMissingOrInvalid | ControlFlag::SilentIfMissing);
            if (pControl) {
                emit signalValueChanged(pControl->get(), nullptr);
            }
            return;
        }
        case QueuedEventVerdict::Superseded:
            return;
    }
}
