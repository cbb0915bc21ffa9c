#include "util/duration.h"

#include <QTime>
#include <cmath>

#include "util/assert.h"

namespace kwelo {

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
// 2^63: the first value that no longer fits a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

int fractionDigits(DurationBase::Precision precision) {
    switch (precision) {
    case DurationBase::Precision::Seconds:
        return 0;
    case DurationBase::Precision::Centiseconds:
        return 2;
    case DurationBase::Precision::Milliseconds:
        return 3;
    }
    return 0;
}

void chopCentiseconds(QString* durationString) {
    DEBUG_ASSERT(1 <= durationString->length());
    if (!durationString->isEmpty()) {
        durationString->chop(1);
    }
}

} // namespace

// static
QString DurationBase::formatTime(double seconds, Precision precision) {
    if (!(seconds >= 0) || !std::isfinite(seconds) || seconds >= kInt64Bound) {
        return QString::fromLatin1(kInvalidDurationString);
    }
    const auto wholeSeconds = static_cast<qint64>(std::floor(seconds));
    const qint64 days = wholeSeconds / kSecondsPerDay;
    const double secondsOfDay = seconds - static_cast<double>(days * kSecondsPerDay);
    const QTime t = QTime(0, 0).addMSecs(static_cast<int>(secondsOfDay * 1000));

    QString format = (t.hour() > 0 && wholeSeconds < kSecondsPerDay)
            ? QStringLiteral("hh:mm:ss")
            : QStringLiteral("mm:ss");
    if (precision != Precision::Seconds) {
        format += QStringLiteral(".zzz");
    }
    QString durationString = t.toString(format);
    if (wholeSeconds >= kSecondsPerDay) {
        durationString = QString::number(days * 24 + t.hour()) + QChar(':') + durationString;
    }
    // One leading zero of the first field goes: 00:07 reads 0:07.
    if (durationString.startsWith(QChar('0')) && durationString.length() > 1 &&
            durationString.at(1) != QChar(':')) {
        durationString.remove(0, 1);
    }
    if (precision == Precision::Centiseconds) {
        chopCentiseconds(&durationString);
    }
    return durationString;
}

// static
QString DurationBase::formatSeconds(double seconds, Precision precision) {
    if (!(seconds >= 0)) {
        return QString::fromLatin1(kInvalidDurationString);
    }
    return QString::number(seconds, 'f', fractionDigits(precision));
}

// static
QString DurationBase::formatSecondsLong(double seconds, Precision precision) {
    if (!(seconds >= 0)) {
        return QString::fromLatin1(kInvalidDurationString);
    }
    int width = 3;
    switch (precision) {
    case Precision::Seconds:
        width = 3;
        break;
    case Precision::Centiseconds:
        width = 6;
        break;
    case Precision::Milliseconds:
        width = 7;
        break;
    }
    return formatSeconds(seconds, precision).rightJustified(width, QChar('0'));
}

// static
QString DurationBase::formatKiloSeconds(double seconds, Precision precision) {
    if (!(seconds >= 0)) {
        return QString::fromLatin1(kInvalidDurationString);
    }
    // 64-bit whole seconds: a 32-bit truncation would be undefined for long
    // durations. Beyond that range there is nothing sensible to show.
    if (!std::isfinite(seconds) || seconds >= kInt64Bound) {
        return QString::fromLatin1(kInvalidDurationString);
    }
    const auto wholeSeconds = static_cast<qint64>(seconds);
    QString durationString = QString::number(wholeSeconds / 1000) + kDecimalSeparator +
            QString::number(std::floor(std::fmod(seconds, 1000)), 'g', 6)
                    .rightJustified(3, QChar('0'));
    if (precision != Precision::Seconds) {
        const QString fraction =
                QString::number(seconds - std::trunc(seconds), 'f', 3).right(3);
        durationString += kKiloGroupSeparator + fraction;
    }
    if (precision == Precision::Centiseconds) {
        chopCentiseconds(&durationString);
    }
    return durationString;
}

QDebug operator<<(QDebug dbg, Duration duration) {
    return dbg << duration.toIntegerNanos() << "ns";
}

} // namespace kwelo
