#include "engine/deckgroups.h"

#include <QStringView>

namespace kwelo::deckgroups {

namespace {

QString groupFor(QStringView prefix, int index) {
    return QStringLiteral("[%1%2]").arg(prefix).arg(index + 1);
}

// "[<prefix><n>]" with n a whole number from 1, written without sign or
// leading zero.
bool matchesGroup(const QString& group, QStringView prefix, int* pNumber) {
    const QStringView view(group);
    if (!view.startsWith(QLatin1Char('[')) || !view.endsWith(QLatin1Char(']')) ||
            !view.mid(1).startsWith(prefix)) {
        return false;
    }
    const QStringView digits = view.mid(1 + prefix.size()).chopped(1);
    if (digits.isEmpty() || digits.front() == QLatin1Char('0')) {
        return false;
    }
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    bool ok = false;
    const int number = digits.toInt(&ok);
    if (!ok) {
        return false;
    }
    if (pNumber) {
        *pNumber = number;
    }
    return true;
}

} // namespace

QString groupForDeck(int deckIndex) {
    return groupFor(u"Channel", deckIndex);
}

QString groupForSampler(int samplerIndex) {
    return groupFor(u"Sampler", samplerIndex);
}

QString groupForPreviewDeck(int previewDeckIndex) {
    return groupFor(u"PreviewDeck", previewDeckIndex);
}

bool isDeckGroup(const QString& group, int* pNumber) {
    return matchesGroup(group, u"Channel", pNumber);
}

bool isSamplerGroup(const QString& group, int* pNumber) {
    return matchesGroup(group, u"Sampler", pNumber);
}

bool isPreviewDeckGroup(const QString& group, int* pNumber) {
    return matchesGroup(group, u"PreviewDeck", pNumber);
}

} // namespace kwelo::deckgroups
