#pragma once

#include <QFlags>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "control/controlbehavior.h"
#include "preferences/configobject.h"
#include "preferences/usersettings.h"
#include "util/capturerevision.h"

class ControlObject;

// Flags of a control lookup by key. The empty set is the strictest.
enum class ControlFlag {
    None = 0,
    // An invalid key yields no control, silently.
    AcceptInvalidKey = 1,
    // A missing key is warned about without a debug assertion.
    NoAssertIfMissing = 2,
    AllowMissingOrInvalid = AcceptInvalidKey | NoAssertIfMissing,
    // A missing key yields no control without any report.
    SilentIfMissing = 4 | NoAssertIfMissing,
};
Q_DECLARE_FLAGS(ControlFlags, ControlFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(ControlFlags)

// The shared value cell of one named control.
//
// Threads: any thread may read or set a cell. The lookups (getControl and the
// other static functions) take the registry lock and allocate; call them in a
// prepare step, never on the engine thread.
//
// Engine thread: get and getDefault are atomic loads. getParameter*, set and
// setParameter take no lock, allocate nothing and free nothing: the behaviour
// is read through a reader count, and a replaced behaviour is freed only by a
// later replacement on its own thread or with the cell. An accepted change is announced with valueChanged on the
// setting thread: receivers connected directly run there, a queued receiver
// costs one event allocation, and a tracked cell (bTrack) reports to the
// statistics, which allocate. Cells the engine sets therefore have no queued
// receivers and are not tracked.
class ControlDoublePrivate : public QObject {
    Q_OBJECT
  public:
    ~ControlDoublePrivate() override;

    // The live cell of a key or alias. With a creator, creates the cell of a
    // key that has none; a key that already has a live cell is refused.
    static QSharedPointer<ControlDoublePrivate> getControl(const ConfigKey& key,
            ControlFlags flags = ControlFlag::None,
            ControlObject* pCreatorCO = nullptr,
            bool bIgnoreNops = true,
            bool bTrack = false,
            bool bPersist = false,
            double defaultValue = 0.0);

    // A proxy's lookup: the key's cell, or the dummy cell when there is none
    // (asserting unless the flags tolerate a missing or invalid key).
    static QSharedPointer<ControlDoublePrivate> getControlOrDefault(
            const ConfigKey& key, ControlFlags flags);

    // Makes alias lead to the live cell of key.
    static void insertAlias(const ConfigKey& alias, const ConfigKey& key);

    // The settings persistent cells load from and store to; null releases.
    static void setUserConfig(const UserSettingsPointer& pConfig);

    // The shared read-only cell of value 0 that stands in for missing keys.
    static QSharedPointer<ControlDoublePrivate> getDefaultControl();

    static QList<QSharedPointer<ControlDoublePrivate>> getAllInstances();
    // As getAllInstances, then empties the registry (once, at shutdown).
    static QList<QSharedPointer<ControlDoublePrivate>> takeAllInstances();

    // The registry's membership and creator changes, for the project capture.
    static kwelo::ProjectCaptureActivity& registryActivity() {
        return kwelo::ProjectCaptureDomain<kwelo::ProjectControlRegistryTag>::activity;
    }

    const QString& name() const {
        return m_name;
    }
    void setName(const QString& name) {
        m_name = name;
    }
    const QString& description() const {
        return m_description;
    }
    void setDescription(const QString& description) {
        m_description = description;
    }

    // Filtered set: through the behaviour's filter, then either a change
    // request (confirm required) or setInner.
    void set(double value, QObject* pSender);
    // Stores without filter or change request.
    void setAndConfirm(double value, QObject* pSender) {
        setInner(value, pSender);
    }
    void reset() {
        set(getDefault(), nullptr);
    }

    double get() const {
        return m_value.load();
    }
    double getDefault() const {
        return m_defaultValue.load();
    }
    void setDefaultValue(double value) {
        m_defaultValue.store(value);
    }

    // Ownership of the behaviour passes to the cell; null removes it.
    // Not on the engine thread: takes the replacement lock and may allocate
    // and free.
    void setBehavior(ControlNumericBehavior* pBehavior);

    void setParameter(double dParam, QObject* pSender);
    double getParameter() const;
    double getParameterForValue(double value) const;
    // As getParameterForValue, but never waits: empty while the behaviour
    // is being replaced.
    std::optional<double> projectCaptureParameterForValue(double value) const;
    double getParameterForMidi(double midiValue) const;
    void setValueFromMidi(MidiOpCode opcode, double midiValue);
    double getMidiParameter() const;

    const ConfigKey& getKey() const {
        return m_key;
    }
    ControlObject* getCreatorCO() const {
        return m_pCreatorCO.load();
    }
    // Clears the creator if it is pCreatorCO; true when it was.
    bool resetCreatorCO(ControlObject* pCreatorCO);
    // Takes the creator out of the cell and deletes it.
    void deleteCreatorCO();

    bool isPersistent() const {
        return m_bPersistInConfiguration;
    }
    void setKeyboardRepeatable(bool repeatable) {
        m_kbdRepeatable.store(repeatable);
    }
    bool isKeyboardRepeatable() const {
        return m_kbdRepeatable.load();
    }

    // This cell's value and behaviour changes, for the project capture.
    const kwelo::ProjectCaptureActivity& changeActivity() const {
        return m_changeActivity;
    }

    // The result becomes the confirm-required flag: from then on every
    // filtered set is passed to the handler instead of being stored.
    template <typename Receiver, typename Slot>
    bool connectValueChangeRequest(
            Receiver receiver, Slot func, Qt::ConnectionType type = Qt::AutoConnection) {
        const bool connected = static_cast<bool>(
                connect(this, &ControlDoublePrivate::valueChangeRequest, receiver, func, type));
        m_confirmRequired.store(connected);
        return connected;
    }

  signals:
    void valueChanged(double value, QObject* pSender);
    void valueChangeRequest(double value);

  protected:
    ControlDoublePrivate(const ConfigKey& key,
            ControlObject* pCreatorCO,
            bool bIgnoreNops,
            bool bTrack,
            bool bPersist,
            double defaultValue,
            bool confirmRequired);

  public:
    virtual void setInner(double value, QObject* pSender);

  private:
    // Holds the current behaviour for the length of one call. Replacements
    // never free a behaviour while a reader is counted.
    class BehaviorReader {
      public:
        explicit BehaviorReader(const ControlDoublePrivate& cell) :
                m_readers(cell.m_behaviorReaders) {
            m_readers.fetch_add(1, std::memory_order_seq_cst);
            m_pBehavior = cell.m_pBehavior.load(std::memory_order_seq_cst);
        }
        ~BehaviorReader() {
            m_readers.fetch_sub(1, std::memory_order_release);
        }
        BehaviorReader(const BehaviorReader&) = delete;
        BehaviorReader& operator=(const BehaviorReader&) = delete;

        ControlNumericBehavior* operator->() const {
            return m_pBehavior;
        }
        explicit operator bool() const {
            return m_pBehavior != nullptr;
        }

      private:
        std::atomic<int>& m_readers;
        ControlNumericBehavior* m_pBehavior;
    };
    // Drops the creator and persistence of a cell that lost a creation race.
    void abandon();

    const ConfigKey m_key;
    // Readers load the pointer without any lock (BehaviorReader). The mutex
    // serialises replacements against each other and the capture's try-lock;
    // replaced behaviours wait in m_retiredBehaviors until no reader counts.
    std::atomic<ControlNumericBehavior*> m_pBehavior;
    mutable std::atomic<int> m_behaviorReaders;
    mutable QMutex m_behaviorMutex;
    std::vector<std::unique_ptr<ControlNumericBehavior>> m_retiredBehaviors;
    QString m_name;
    QString m_description;
    kwelo::ProjectCaptureActivity m_changeActivity;
    std::atomic<double> m_value;
    std::atomic<double> m_defaultValue;
    std::atomic<ControlObject*> m_pCreatorCO;
    QString m_trackKey;
    std::atomic<bool> m_confirmRequired;
    bool m_bPersistInConfiguration;
    const bool m_bIgnoreNops;
    std::atomic<bool> m_kbdRepeatable;

    friend class ControlDoublePrivateConst;
};

// The dummy cell: refuses every stored change.
class ControlDoublePrivateConst : public ControlDoublePrivate {
    Q_OBJECT
  public:
    ControlDoublePrivateConst();
    void setInner(double value, QObject* pSender) override;
};
