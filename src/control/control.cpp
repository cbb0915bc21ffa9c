#include "control/control.h"

#include <QHash>
#include <QMutexLocker>
#include <QWeakPointer>

#include "control/controlobject.h"
#include "util/assert.h"
#include "util/stat.h"


namespace {

// Key to weak cell, one entry per key and per alias. Guarded by
// s_qCOHashMutex, which is never held while a cell is constructed, while the
// settings are read or written, or while a signal is emitted.
QHash<ConfigKey, QWeakPointer<ControlDoublePrivate>> s_qCOHash;
QMutex s_qCOHashMutex;

UserSettingsPointer s_pUserConfig;

QWeakPointer<ControlDoublePrivate> s_pDefaultCO;

const QString statTrackingKey = QStringLiteral("control %1,%2");

// Enters a change record on construction and leaves it on destruction, so
// that the project capture can tell a change from a stable state.
class ScopedCaptureWriter {
  public:
    explicit ScopedCaptureWriter(kwelo::ProjectCaptureActivity& activity) :
            m_activity(activity) {
        m_activity.enterWriter();
    }
    ~ScopedCaptureWriter() {
        m_activity.leaveWriter();
    }
    ScopedCaptureWriter(const ScopedCaptureWriter&) = delete;
    ScopedCaptureWriter& operator=(const ScopedCaptureWriter&) = delete;

  private:
    kwelo::ProjectCaptureActivity& m_activity;
};

void trackValue(const QString& trackingKey, double value) {
    Stat::track(trackingKey, Stat::UNSPECIFIED, Stat::kDefaultComputeFlags, value);
}

}  // namespace

ControlDoublePrivate::ControlDoublePrivate(const ConfigKey& key,
        ControlObject* pCreatorCO,
        bool bIgnoreNops,
        bool bTrack,
        bool bPersist,
        double defaultValue,
        bool confirmRequired) :
        m_key(key),
        m_pBehavior(nullptr),
        m_behaviorReaders(0),
        m_value(defaultValue),
        m_defaultValue(defaultValue),
        m_pCreatorCO(pCreatorCO),
        m_confirmRequired(confirmRequired),
        m_bPersistInConfiguration(bPersist),
        m_bIgnoreNops(bIgnoreNops),
        m_kbdRepeatable(false) {
    if (bTrack) {
        m_trackKey = statTrackingKey.arg(m_key.group, m_key.item);
    }
    if (m_bPersistInConfiguration) {
        const UserSettingsPointer pConfig = s_pUserConfig;
        if (pConfig) {
            m_value.store(pConfig->getValue(m_key, defaultValue));
        } else {
            DEBUG_ASSERT(!"Can't load persistent value s_pUserConfig is null");
        }
    }
    if (!m_trackKey.isEmpty()) {
        trackValue(m_trackKey, m_value.load());
    }
}

ControlDoublePrivate::~ControlDoublePrivate() {
    // Nobody can read a cell that is being destroyed.
    delete m_pBehavior.exchange(nullptr);
    const ScopedCaptureWriter writer(registryActivity());
    {
        const QMutexLocker locker(&s_qCOHashMutex);
        const auto it = s_qCOHash.constFind(m_key);
        // Another thread may already have created a new cell for this key.
        if (it != s_qCOHash.constEnd() && it.value().isNull()) {
            s_qCOHash.erase(it);
        }
    }
    if (m_bPersistInConfiguration) {
        const UserSettingsPointer pConfig = s_pUserConfig;
        VERIFY_OR_DEBUG_ASSERT(pConfig) {
            return;
        }
        pConfig->set(m_key, ConfigValue(get()));
    }
}

// static
QSharedPointer<ControlDoublePrivate> ControlDoublePrivate::getControl(const ConfigKey& key,
        ControlFlags flags,
        ControlObject* pCreatorCO,
        bool bIgnoreNops,
        bool bTrack,
        bool bPersist,
        double defaultValue) {
    if (!key.isValid()) {
        if (!flags.testFlag(ControlFlag::AcceptInvalidKey)) {
            qWarning() << "ControlDoublePrivate::getControl returning nullptr"
                       << "for invalid ConfigKey" << key;
            DEBUG_ASSERT(!"Unexpected invalid key");
        }
        return nullptr;
    }

    // Strong references are only dropped after unlocking: dropping the last
    // one destroys the cell, whose destructor takes the registry lock.
    QSharedPointer<ControlDoublePrivate> pControl;
    {
        const QMutexLocker locker(&s_qCOHashMutex);
        const auto it = s_qCOHash.find(key);
        if (it != s_qCOHash.end()) {
            pControl = it.value().toStrongRef();
            if (pControl) {
                if (pControl->getKey() != key) {
                    qWarning() << "ControlObject accessed via deprecated key" << key.group
                               << key.item << "- use" << pControl->getKey().group
                               << pControl->getKey().item << "instead";
                }
                if (!pCreatorCO) {
                    return pControl;
                }
                qWarning() << "ControlObject" << key.group << key.item << "already created";
                DEBUG_ASSERT(!"pCreatorCO != nullptr, ControlObject already created");
            } else {
                const ScopedCaptureWriter writer(registryActivity());
                s_qCOHash.erase(it);
            }
        }
    }
    if (pControl) {
        return nullptr;  // refused second creator
    }

    if (!pCreatorCO) {
        if (!flags.testFlag(ControlFlag::SilentIfMissing)) {
            qWarning() << "ControlDoublePrivate::getControl returning NULL for (" << key.group
                       << "," << key.item << ")";
        }
        if (!flags.testFlag(ControlFlag::NoAssertIfMissing)) {
            DEBUG_ASSERT(flags.testFlag(ControlFlag::NoAssertIfMissing));
        }
        return nullptr;
    }

    pControl = QSharedPointer<ControlDoublePrivate>(new ControlDoublePrivate(
            key, pCreatorCO, bIgnoreNops, bTrack, bPersist, defaultValue, false));
    QSharedPointer<ControlDoublePrivate> pRival;
    {
        const QMutexLocker locker(&s_qCOHashMutex);
        // Two threads may have created the same key meanwhile: the first
        // insertion wins, the second is refused like an existing key.
        const auto it = s_qCOHash.constFind(key);
        if (it != s_qCOHash.constEnd()) {
            pRival = it.value().toStrongRef();
        }
        if (!pRival) {
            const ScopedCaptureWriter writer(registryActivity());
            s_qCOHash.insert(key, pControl.toWeakRef());
            return pControl;
        }
    }
    qWarning() << "ControlObject" << key.group << key.item << "already created";
    DEBUG_ASSERT(!"pCreatorCO != nullptr, ControlObject already created");
    pControl->abandon();
    return nullptr;
}

void ControlDoublePrivate::abandon() {
    m_pCreatorCO.store(nullptr);
    m_bPersistInConfiguration = false;
}

// static
QSharedPointer<ControlDoublePrivate> ControlDoublePrivate::getControlOrDefault(
        const ConfigKey& key, ControlFlags flags) {
    QSharedPointer<ControlDoublePrivate> pControl = getControl(key, flags);
    if (!pControl) {
        if (!(flags & ControlFlag::AllowMissingOrInvalid)) {
            DEBUG_ASSERT(flags & ControlFlag::AllowMissingOrInvalid);
        }
        pControl = getDefaultControl();
    }
    DEBUG_ASSERT(pControl);
    return pControl;
}

// static
void ControlDoublePrivate::insertAlias(const ConfigKey& alias, const ConfigKey& key) {
    const QMutexLocker locker(&s_qCOHashMutex);
    VERIFY_OR_DEBUG_ASSERT(alias != key) {
        qWarning() << "cannot create alias with identical key" << key;
        return;
    }
    const auto it = s_qCOHash.constFind(key);
    VERIFY_OR_DEBUG_ASSERT(it != s_qCOHash.constEnd()) {
        qWarning() << "cannot create alias for null control" << key;
        return;
    }
    // No strong reference here: see getControl.
    const QWeakPointer<ControlDoublePrivate> pControl = it.value();
    VERIFY_OR_DEBUG_ASSERT(!pControl.isNull()) {
        qWarning() << "cannot create alias for expired control" << key;
        return;
    }
    const ScopedCaptureWriter writer(registryActivity());
    s_qCOHash.insert(alias, pControl);
}

// static
void ControlDoublePrivate::setUserConfig(const UserSettingsPointer& pConfig) {
    DEBUG_ASSERT(pConfig != s_pUserConfig);
    s_pUserConfig = pConfig;
}

// static
QSharedPointer<ControlDoublePrivate> ControlDoublePrivate::getDefaultControl() {
    const QMutexLocker locker(&s_qCOHashMutex);
    QSharedPointer<ControlDoublePrivate> pDefault = s_pDefaultCO.toStrongRef();
    if (!pDefault) {
        pDefault = QSharedPointer<ControlDoublePrivate>(new ControlDoublePrivateConst());
        s_pDefaultCO = pDefault;
    }
    return pDefault;
}

// static
QList<QSharedPointer<ControlDoublePrivate>> ControlDoublePrivate::getAllInstances() {
    QList<QSharedPointer<ControlDoublePrivate>> result;
    const QMutexLocker locker(&s_qCOHashMutex);
    result.reserve(s_qCOHash.size());
    for (auto it = s_qCOHash.begin(); it != s_qCOHash.end();) {
        auto pControl = it.value().toStrongRef();
        if (pControl) {
            result.append(std::move(pControl));
            ++it;
        } else {
            const ScopedCaptureWriter writer(registryActivity());
            it = s_qCOHash.erase(it);
        }
    }
    return result;
}

// static
QList<QSharedPointer<ControlDoublePrivate>> ControlDoublePrivate::takeAllInstances() {
    QList<QSharedPointer<ControlDoublePrivate>> result;
    const ScopedCaptureWriter writer(registryActivity());
    const QMutexLocker locker(&s_qCOHashMutex);
    result.reserve(s_qCOHash.size());
    for (auto it = s_qCOHash.constBegin(); it != s_qCOHash.constEnd(); ++it) {
        auto pControl = it.value().toStrongRef();
        if (pControl) {
            result.append(std::move(pControl));
        }
    }
    s_qCOHash.clear();
    return result;
}

void ControlDoublePrivate::set(double value, QObject* pSender) {
    {
        const BehaviorReader pBehavior(*this);
        if (pBehavior && !pBehavior->setFilter(&value)) {
            return;
        }
    }
    if (m_confirmRequired.load()) {
        emit valueChangeRequest(value);
        return;
    }
    setInner(value, pSender);
}

void ControlDoublePrivate::setInner(double value, QObject* pSender) {
    if (m_bIgnoreNops && value == get()) {
        return;
    }
    const ScopedCaptureWriter writer(m_changeActivity);
    m_value.exchange(value);
    emit valueChanged(value, pSender);
    if (!m_trackKey.isEmpty()) {
        trackValue(m_trackKey, value);
    }
}

void ControlDoublePrivate::setBehavior(ControlNumericBehavior* pBehavior) {
    const ScopedCaptureWriter writer(m_changeActivity);
    const QMutexLocker locker(&m_behaviorMutex);
    std::unique_ptr<ControlNumericBehavior> pOld(
            m_pBehavior.exchange(pBehavior, std::memory_order_seq_cst));
    if (pOld) {
        m_retiredBehaviors.push_back(std::move(pOld));
    }
    // A reader counted now may hold any retired behaviour; a reader that
    // starts after this load sees the new one. So with no reader counted,
    // every retired behaviour is unreachable.
    if (m_behaviorReaders.load(std::memory_order_seq_cst) == 0) {
        m_retiredBehaviors.clear();
    }
}

void ControlDoublePrivate::setParameter(double dParam, QObject* pSender) {
    double value = dParam;
    {
        const BehaviorReader pBehavior(*this);
        if (pBehavior) {
            value = pBehavior->parameterToValue(dParam);
        }
    }
    set(value, pSender);
}

double ControlDoublePrivate::getParameter() const {
    return getParameterForValue(get());
}

double ControlDoublePrivate::getParameterForValue(double value) const {
    const BehaviorReader pBehavior(*this);
    return pBehavior ? pBehavior->valueToParameter(value) : value;
}

std::optional<double> ControlDoublePrivate::projectCaptureParameterForValue(double value) const {
    if (!m_behaviorMutex.tryLock()) {
        return std::nullopt;
    }
    const BehaviorReader pBehavior(*this);
    m_behaviorMutex.unlock();
    return pBehavior ? pBehavior->valueToParameter(value) : value;
}

double ControlDoublePrivate::getParameterForMidi(double midiValue) const {
    const BehaviorReader pBehavior(*this);
    if (!pBehavior) {
        qWarning() << "Cannot get" << m_key << "for Midi";
        DEBUG_ASSERT(!"pBehavior == nullptr, getParameterForMidi is returning 0");
        return 0;
    }
    return pBehavior->midiToParameter(midiValue);
}

void ControlDoublePrivate::setValueFromMidi(MidiOpCode opcode, double midiValue) {
    const BehaviorReader pBehavior(*this);
    if (!pBehavior) {
        qWarning() << "Cannot set" << m_key << "from Midi";
        DEBUG_ASSERT(!"pBehavior == nullptr, abort setValueFromMidi()");
        return;
    }
    pBehavior->setValueFromMidi(opcode, midiValue, this);
}

double ControlDoublePrivate::getMidiParameter() const {
    const BehaviorReader pBehavior(*this);
    if (!pBehavior) {
        qWarning() << "Cannot get" << m_key << "as Midi";
        DEBUG_ASSERT(!"pBehavior == nullptr, getMidiParameter() is returning 0");
        return 0;
    }
    return pBehavior->valueToMidiParameter(get());
}

bool ControlDoublePrivate::resetCreatorCO(ControlObject* pCreatorCO) {
    const ScopedCaptureWriter writer(registryActivity());
    return m_pCreatorCO.compare_exchange_strong(pCreatorCO, nullptr);
}

void ControlDoublePrivate::deleteCreatorCO() {
    const ScopedCaptureWriter writer(registryActivity());
    if (ControlObject* pCreatorCO = m_pCreatorCO.exchange(nullptr)) {
        delete pCreatorCO;
    }
}

ControlDoublePrivateConst::ControlDoublePrivateConst() :
        ControlDoublePrivate(ConfigKey(), nullptr, true, false, false, 0.0, true) {
}

void ControlDoublePrivateConst::setInner(double value, QObject* pSender) {
    Q_UNUSED(value);
    Q_UNUSED(pSender);
    DEBUG_ASSERT(!"Trying to modify a default constructed (const) control object");
}
