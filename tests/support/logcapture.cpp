#include "support/logcapture.h"

#include <QMutex>
#include <cstdio>

namespace kwelo::test {

namespace {

struct CaptureState {
    QMutex mutex;
    int activeCaptures = 0;
    // Those of the active captures that keep debug assertions to themselves.
    int assertCapturingCaptures = 0;
    QList<CapturedMessage> captured;
    QList<CapturedMessage> unexpectedAsserts;
};

CaptureState& state() {
    static CaptureState s_state;
    return s_state;
}

bool verbose() {
    static const bool s_verbose = qEnvironmentVariableIsSet("KWELO_TEST_VERBOSE");
    return s_verbose;
}

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    CapturedMessage message{type,
            context.category ? QString::fromLatin1(context.category) : QString(),
            text};
    {
        CaptureState& s = state();
        const QMutexLocker locker(&s.mutex);
        if (s.activeCaptures > 0) {
            s.captured.append(message);
        }
        if (message.isDebugAssert() && s.assertCapturingCaptures == 0) {
            s.unexpectedAsserts.append(message);
        }
    }
    if (verbose() || type >= QtWarningMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

LogCapture::LogCapture(DebugAsserts debugAsserts) :
        m_debugAsserts(debugAsserts) {
    const QMutexLocker locker(&state().mutex);
    ++state().activeCaptures;
    if (m_debugAsserts == DebugAsserts::Captured) {
        ++state().assertCapturingCaptures;
    }
}

LogCapture::~LogCapture() {
    const QMutexLocker locker(&state().mutex);
    if (m_debugAsserts == DebugAsserts::Captured) {
        --state().assertCapturingCaptures;
    }
    if (--state().activeCaptures == 0) {
        state().captured.clear();
    }
}

QList<CapturedMessage> LogCapture::messages() const {
    const QMutexLocker locker(&state().mutex);
    return state().captured;
}

QList<CapturedMessage> LogCapture::debugAsserts() const {
    QList<CapturedMessage> result;
    for (const auto& message : messages()) {
        if (message.isDebugAssert()) {
            result.append(message);
        }
    }
    return result;
}

bool LogCapture::contains(QtMsgType type, const QString& substring) const {
    for (const auto& message : messages()) {
        if (message.type == type && message.text.contains(substring)) {
            return true;
        }
    }
    return false;
}

bool LogCapture::contains(QtMsgType type, const QRegularExpression& pattern) const {
    for (const auto& message : messages()) {
        if (message.type == type && pattern.match(message.text).hasMatch()) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    const QMutexLocker locker(&state().mutex);
    state().captured.clear();
}

void installCaptureHandler() {
    qInstallMessageHandler(captureHandler);
}

void beginTest() {
    const QMutexLocker locker(&state().mutex);
    state().unexpectedAsserts.clear();
}

QList<CapturedMessage> takeUnexpectedDebugAsserts() {
    const QMutexLocker locker(&state().mutex);
    QList<CapturedMessage> result;
    result.swap(state().unexpectedAsserts);
    return result;
}

} // namespace kwelo::test
