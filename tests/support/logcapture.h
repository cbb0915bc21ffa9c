#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

namespace kwelo::test {

struct CapturedMessage {
    QtMsgType type;
    QString category;
    QString text;

    bool isDebugAssert() const {
        return type == QtCriticalMsg && text.startsWith(QLatin1String("DEBUG ASSERT"));
    }
};

// Records the messages logged (on any thread) while it lives. A failed debug
// assertion while no LogCapture exists fails the running test; one recorded
// while a LogCapture exists is the test's to check, unless every LogCapture
// alive lets them fail the test.
class LogCapture {
  public:
    enum class DebugAsserts {
        // Recorded for the test to check.
        Captured,
        // Recorded, and they fail the running test as without a capture:
        // for code fed with outside input, which must never fail a check.
        FailTheTest,
    };

    explicit LogCapture(DebugAsserts debugAsserts = DebugAsserts::Captured);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<CapturedMessage> messages() const;
    QList<CapturedMessage> debugAsserts() const;
    bool contains(QtMsgType type, const QString& substring) const;
    bool contains(QtMsgType type, const QRegularExpression& pattern) const;
    void clear();

  private:
    const DebugAsserts m_debugAsserts;
};

// Installed by the test main: the handler that feeds LogCapture and reports
// unexpected debug assertions. Tests that install another handler (the
// logging tests) call this to put it back.
void installCaptureHandler();

// Called by the test main's listener.
void beginTest();
QList<CapturedMessage> takeUnexpectedDebugAsserts();

} // namespace kwelo::test
