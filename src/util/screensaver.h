#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace kwelo {

// The platform side of keeping the display awake. Assertion identifiers are
// unsigned 32-bit numbers; 0 means none.
class ScreenSaverBackend {
  public:
    virtual ~ScreenSaverBackend() = default;
    // False when the platform offers no way at all (logged once by the
    // keeper); the other calls are then not made.
    virtual bool isAvailable() = 0;
    // Tells the platform the user is active; may set an identifier.
    virtual bool declareUserActivity(const QString& reason, quint32* pAssertionId) = 0;
    // Keeps the display from sleeping until the assertion is released.
    virtual bool createNoDisplaySleepAssertion(const QString& reason, quint32* pAssertionId) = 0;
    virtual void releaseAssertion(quint32 assertionId) = 0;
};

// Keeps the display awake while held. Inhibit and uninhibit run on the
// user-interface thread; controllers declare user activity from their own
// threads, so the shared state is guarded.
class ScreenSaverHelper {
  public:
    ScreenSaverHelper() = delete;

    static void inhibit();
    static void uninhibit();
    static void triggerUserActivity();

    static bool isInhibited();

    // Replaces the platform backend (null: the system's own); returns the
    // one installed before. Resets the held state.
    static std::unique_ptr<ScreenSaverBackend> setBackend(
            std::unique_ptr<ScreenSaverBackend> pBackend);

    // The reason given to the platform with every assertion.
    static QString reason();
};

// org.freedesktop.ScreenSaver on the session bus.
class DBusScreenSaverBackend : public ScreenSaverBackend {
  public:
    bool isAvailable() override;
    bool declareUserActivity(const QString& reason, quint32* pAssertionId) override;
    bool createNoDisplaySleepAssertion(const QString& reason, quint32* pAssertionId) override;
    void releaseAssertion(quint32 assertionId) override;

  private:
    std::optional<bool> m_available;
};

} // namespace kwelo
