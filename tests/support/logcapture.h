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
// while a LogCapture exists is the test's to check.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<CapturedMessage> messages() const;
    QList<CapturedMessage> debugAsserts() const;
    bool contains(QtMsgType type, const QString& substring) const;
    bool contains(QtMsgType type, const QRegularExpression& pattern) const;
    void clear();
};

// Installed by the test main: the handler that feeds LogCapture and reports
// unexpected debug assertions. Tests that install another handler (the
// logging tests) call this to put it back.
void installCaptureHandler();

// Called by the test main's listener.
void beginTest();
QList<CapturedMessage> takeUnexpectedDebugAsserts();

} // namespace kwelo::test
