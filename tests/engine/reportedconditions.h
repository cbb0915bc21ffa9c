#pragma once

#include <QStringList>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo::test {

// The condition texts of the failed checks reported while capture lived, in
// the order they were reported.
inline QStringList reportedConditions(const LogCapture& capture) {
    QStringList conditions;
    for (const CapturedMessage& message : capture.debugAsserts()) {
        const auto begin = message.text.indexOf(QLatin1Char('"'));
        const auto end = message.text.lastIndexOf(QLatin1String("\" in function"));
        conditions << message.text.mid(begin + 1, end - begin - 1);
    }
    return conditions;
}

} // namespace kwelo::test
