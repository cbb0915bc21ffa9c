#include "util/logger.h"

namespace kwelo {

namespace {

QByteArray preambleChars(const QByteArray& logContext) {
    if (logContext.isEmpty()) {
        return QByteArray();
    }
    return logContext + QByteArrayLiteral(" -");
}

} // namespace

Logger::Logger(const char* logContext)
        : m_preambleChars(preambleChars(QByteArray(logContext))) {
}

Logger::Logger(const QLatin1String& logContext)
        : m_preambleChars(preambleChars(QByteArray(logContext.data(), logContext.size()))) {
}

void Logger::tracePerformance(const QString& text,
        std::chrono::steady_clock::time_point start) const {
    if (!Logging::traceEnabled()) {
        return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const qint64 micros =
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    trace().noquote() << text << "took" << micros << "us";
}

} // namespace kwelo
