#include "track/replaygain.h"

#include <cmath>

#include "util/assert.h"

namespace kwelo {

namespace {

constexpr int kValuePrecision = 6;

// The text without `sign` when it begins with it (then trimmed again).
QString stripLeadingSign(const QString& text, QChar sign) {
    if (text.startsWith(sign)) {
        return text.mid(1).trimmed();
    }
    return text;
}

// Trims the text and drops one leading "+"; two signs in a row are
// rejected. A leading "-" stays for the number parser.
QString normalizeNumberString(const QString& number, bool* ok) {
    const QString trimmed = number.trimmed();
    const QString stripped = stripLeadingSign(trimmed, QLatin1Char('+'));
    if (stripped == trimmed) {
        *ok = true;
        return trimmed;
    }
    if (stripped.startsWith(QLatin1Char('+')) || stripped.startsWith(QLatin1Char('-'))) {
        *ok = false;
        return number;
    }
    *ok = true;
    return stripped;
}

}  // namespace

const QString ReplayGain::kGainUnit = QStringLiteral("dB");
const QString ReplayGain::kGainSuffix = QStringLiteral(" dB");

// static
double ReplayGain::ratioFromString(const QString& dBGain, bool* ok) {
    if (ok) {
        *ok = false;
    }
    bool isValid = false;
    QString normalizedGain = normalizeNumberString(dBGain, &isValid);
    if (!isValid) {
        return kRatioUndefined;
    }
    const qsizetype unitIndex = normalizedGain.lastIndexOf(kGainUnit, -1, Qt::CaseInsensitive);
    if (unitIndex >= 0 && unitIndex + kGainUnit.size() == normalizedGain.size()) {
        normalizedGain = normalizedGain.left(unitIndex).trimmed();
    }
    if (normalizedGain.isEmpty()) {
        return kRatioUndefined;
    }
    isValid = false;
    const double replayGainDb = normalizedGain.toDouble(&isValid);
    if (!isValid) {
        qDebug() << "ReplayGain: Failed to parse gain:" << dBGain;
        return kRatioUndefined;
    }
    const double ratio = std::pow(10.0, replayGainDb * 0.05);
    DEBUG_ASSERT(kRatioUndefined != ratio);
    // Texts such as "inf" or "nan" parse as numbers but are no gain.
    if (!isValidRatio(ratio)) {
        qDebug() << "ReplayGain: Invalid gain value:" << dBGain << " -> " << ratio;
        return kRatioUndefined;
    }
    if (ok) {
        *ok = true;
    }
    return ratio;
}

// static
QString ReplayGain::ratioToString(double ratio, int precision) {
    if (!isValidRatio(ratio)) {
        return QString();
    }
    const double dB = 20.0 * std::log10(ratio);
    const QString number = precision >= 0 ? QString::number(dB, 'f', precision)
                                          : QString::number(dB, 'g', kValuePrecision);
    return number + kGainSuffix;
}

// static
double ReplayGain::normalizeRatio(double ratio) {
    if (!isValidRatio(ratio)) {
        return kRatioUndefined;
    }
    const double normalizedRatio = ratioFromString(ratioToString(ratio));
    DEBUG_ASSERT(normalizedRatio == ratioFromString(ratioToString(normalizedRatio)));
    return normalizedRatio;
}

// static
CSAMPLE ReplayGain::peakFromString(const QString& strPeak, bool* ok) {
    if (ok) {
        *ok = false;
    }
    bool isValid = false;
    const QString normalizedPeak = normalizeNumberString(strPeak, &isValid);
    if (!isValid || normalizedPeak.isEmpty()) {
        return kPeakUndefined;
    }
    isValid = false;
    const CSAMPLE peak = normalizedPeak.toFloat(&isValid);
    if (!isValid) {
        qDebug() << "ReplayGain: Failed to parse peak:" << strPeak;
        return kPeakUndefined;
    }
    // "inf" and "nan" parse as numbers but are no peak.
    if (!isValidPeak(peak)) {
        qDebug() << "ReplayGain: Invalid peak value:" << strPeak << " -> " << peak;
        return kPeakUndefined;
    }
    if (ok) {
        *ok = true;
    }
    return peak;
}

// static
QString ReplayGain::peakToString(CSAMPLE peak) {
    if (!isValidPeak(peak)) {
        return QString();
    }
    return QString::number(static_cast<double>(peak), 'g', kValuePrecision);
}

// static
CSAMPLE ReplayGain::normalizePeak(CSAMPLE peak) {
    if (!isValidPeak(peak)) {
        return kPeakUndefined;
    }
    const CSAMPLE normalizedPeak = peakFromString(peakToString(peak));
    DEBUG_ASSERT(normalizedPeak == peakFromString(peakToString(normalizedPeak)));
    return normalizedPeak;
}

QDebug operator<<(QDebug dbg, const ReplayGain& arg) {
    return dbg << "ratio =" << arg.getRatio() << "/"
               << "peak =" << arg.getPeak();
}

}  // namespace kwelo
