#pragma once

#include <QObject>
#include <QSharedPointer>

#include "control/control.h"

// The owner of one named control. Its constructor creates the control's cell
// in the registry; everybody else reaches the cell through proxies or the
// static operations by key.
class ControlObject : public QObject {
    Q_OBJECT
  public:
    // Holds the dummy cell.
    ControlObject();
    ControlObject(const ConfigKey& key,
            bool bIgnoreNops = true,
            bool bTrack = false,
            bool bPersist = false,
            double defaultValue = 0.0);
    ~ControlObject() override;

    // The creator of a key's cell; null when there is none.
    static ControlObject* getControl(const ConfigKey& key, ControlFlags flags = ControlFlag::None);
    static bool exists(const ConfigKey& key);
    static double get(const ConfigKey& key);
    static void set(const ConfigKey& key, double value);

    const ConfigKey& getKey() const {
        return m_key;
    }
    void addAlias(const ConfigKey& aliasKey) const {
        ControlDoublePrivate::insertAlias(aliasKey, m_key);
    }

    double get() const {
        return m_pControl->get();
    }
    void set(double value) {
        m_pControl->set(value, this);
    }
    // No filter, no change request.
    void setAndConfirm(double value) {
        m_pControl->setAndConfirm(value, this);
    }
    double getDefault() const {
        return m_pControl->getDefault();
    }
    void setDefaultValue(double dValue) {
        m_pControl->setDefaultValue(dValue);
    }

    void setKeyboardRepeatable(bool repeatable) {
        m_pControl->setKeyboardRepeatable(repeatable);
    }
    bool isKeyboardRepeatable() const {
        return m_pControl->isKeyboardRepeatable();
    }

    virtual double getParameter() const;
    virtual double getParameterForValue(double value) const;
    virtual double getParameterForMidi(double midiValue) const;
    virtual void setParameter(double v);
    virtual void setParameterFrom(double v, QObject* pSender = nullptr);
    virtual void setValueFromMidi(MidiOpCode o, double v);
    virtual double getMidiParameter() const;

    // From then on every filtered set becomes a request to that slot.
    template <typename Receiver, typename Slot>
    bool connectValueChangeRequest(
            Receiver receiver, Slot func, Qt::ConnectionType type = Qt::AutoConnection) {
        return m_pControl->connectValueChangeRequest(receiver, func, type);
    }
    // Requests are logged and ignored; the owner stores with setAndConfirm.
    void setReadOnly();

  signals:
    // Changes made by anybody but this object.
    void valueChanged(double value);

  private slots:
    void privateValueChanged(double value, QObject* pSetter);

  public slots:
    void readOnlyHandler(double v);

  protected:
    // False for an object holding the dummy cell (invalid or taken key):
    // it must not set up the shared dummy.
    bool ownsCell() const {
        return m_pControl->getCreatorCO() == this;
    }

    const ConfigKey m_key;
    QSharedPointer<ControlDoublePrivate> m_pControl;

  private:
    void initialize(bool bIgnoreNops, bool bTrack, bool bPersist, double defaultValue);
};
