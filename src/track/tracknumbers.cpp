#include "track/tracknumbers.h"

namespace {

// Empty text: 0 and the result unchanged. A text that does not parse gives
// 0 and Invalid; a negative number is kept and gives Invalid.
void parseNumber(const QString& text, int* pNumber, TrackNumbers::ParseResult* pResult) {
    if (text.isEmpty()) {
        *pNumber = 0;
        return;
    }
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok) {
        *pNumber = 0;
        *pResult = TrackNumbers::ParseResult::Invalid;
        return;
    }
    *pNumber = number;
    if (number < 0) {
        *pResult = TrackNumbers::ParseResult::Invalid;
    }
}

}  // namespace

void TrackNumbers::splitString(const QString& text, QString* pActualText, QString* pTotalText) {
    const qsizetype index = text.indexOf(kSeparator);
    if (index < 0) {
        if (pActualText) {
            *pActualText = text;
        }
        if (pTotalText) {
            pTotalText->clear();
        }
        return;
    }
    if (pActualText) {
        *pActualText = text.left(index);
    }
    if (pTotalText) {
        *pTotalText = text.mid(index + 1);
    }
}

TrackNumbers::ParseResult TrackNumbers::parseFromStrings(
        const QString& actualText, const QString& totalText, TrackNumbers* pParsed) {
    const QString actualTrimmed = actualText.trimmed();
    const QString totalTrimmed = totalText.trimmed();
    ParseResult result;
    int actual = 0;
    if (actualTrimmed.isEmpty()) {
        result = totalTrimmed.isEmpty() ? ParseResult::Empty : ParseResult::Valid;
    } else {
        result = ParseResult::Valid;
        parseNumber(actualTrimmed, &actual, &result);
    }
    int total = 0;
    parseNumber(totalTrimmed, &total, &result);
    if (pParsed) {
        pParsed->setActual(actual);
        pParsed->setTotal(total);
    }
    return result;
}

TrackNumbers::ParseResult TrackNumbers::parseFromString(
        const QString& text, TrackNumbers* pParsed) {
    QString actualText;
    QString totalText;
    splitString(text, &actualText, &totalText);
    return parseFromStrings(actualText, totalText, pParsed);
}

QString TrackNumbers::joinAsString(const QString& actualText, const QString& totalText) {
    if (totalText.isEmpty()) {
        return actualText;
    }
    return actualText + kSeparator + totalText;
}

void TrackNumbers::toStrings(QString* pActualText, QString* pTotalText) const {
    QString actualText = hasActual() ? QString::number(m_actual) : QString();
    const QString totalText = hasTotal() ? QString::number(m_total) : QString();
    if (!totalText.isEmpty() && totalText.size() > actualText.size()) {
        actualText = QString(totalText.size() - actualText.size(), QChar('0')) + actualText;
    }
    if (pActualText) {
        *pActualText = actualText;
    }
    if (pTotalText) {
        *pTotalText = totalText;
    }
}
