#include "util/rangelist.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("RangeList");

const QString kElementSeparator = QStringLiteral(", ");
const QString kRangeSeparator = QStringLiteral(" - ");

const QRegularExpression kRangeListMatchElement(
        QStringLiteral("(?:(\\d+)(?:\\s*-\\s*(\\d+))?)[\\s,]*"));

} // namespace

namespace kwelo {

QList<int> parseRangeList(const QString& input) {
    // Disjoint ranges by start, so that repeated or overlapping ranges cost
    // nothing and the number of values is known before any is produced.
    std::map<int, int> ranges;
    qint64 valueCount = 0;
    auto matchGroups = kRangeListMatchElement.globalMatch(input);
    while (matchGroups.hasNext()) {
        const auto group = matchGroups.next();
        bool startOk = false;
        const int startIndex = group.capturedView(1).toInt(&startOk, 10);
        if (!startOk) {
            continue;
        }
        bool endOk = false;
        int endIndex = group.capturedView(2).toInt(&endOk, 10);
        if (!endOk) {
            endIndex = startIndex;
        }
        if (endIndex < startIndex) {
            continue;
        }
        // The ranges that overlap or touch [startIndex, endIndex].
        auto first = ranges.upper_bound(startIndex);
        if (first != ranges.begin() &&
                std::prev(first)->second >= static_cast<qint64>(startIndex) - 1) {
            --first;
        }
        auto last = first;
        qint64 covered = 0;
        int mergedStart = startIndex;
        int mergedEnd = endIndex;
        for (; last != ranges.end() && last->first <= static_cast<qint64>(endIndex) + 1; ++last) {
            covered += std::max<qint64>(0,
                    static_cast<qint64>(std::min(endIndex, last->second)) -
                            std::max(startIndex, last->first) + 1);
            mergedStart = std::min(mergedStart, last->first);
            mergedEnd = std::max(mergedEnd, last->second);
        }
        const qint64 added = static_cast<qint64>(endIndex) - startIndex + 1 - covered;
        if (valueCount + added > kMaxRangeListValues) {
            kLogger.warning() << "Refusing range" << startIndex << "-" << endIndex
                              << ": a range list holds at most" << kMaxRangeListValues
                              << "values";
            continue;
        }
        ranges.erase(first, last);
        ranges.emplace(mergedStart, mergedEnd);
        valueCount += added;
    }
    QList<int> intList;
    intList.reserve(valueCount);
    for (const auto& [rangeStart, rangeEnd] : ranges) {
        for (qint64 i = rangeStart; i <= rangeEnd; ++i) {
            intList.append(static_cast<int>(i));
        }
    }
    return intList;
}

QString stringifyRangeList(const QList<int>& rangeList) {
    DEBUG_ASSERT(std::is_sorted(rangeList.cbegin(), rangeList.cend()));
    DEBUG_ASSERT([&rangeList]() {
        auto first_duplicate = std::adjacent_find(rangeList.cbegin(), rangeList.cend());
        return first_duplicate == rangeList.cend();
    }());
    DEBUG_ASSERT(std::all_of(rangeList.cbegin(), rangeList.cend(), [](int val) {
        return val >= 0;
    }));

    QString stringifiedRangeList;
    for (qsizetype i = 0; i < rangeList.size();) {
        qsizetype last = i;
        while (last + 1 < rangeList.size() &&
                static_cast<qint64>(rangeList[last + 1]) == rangeList[last] + qint64(1)) {
            ++last;
        }
        if (!stringifiedRangeList.isEmpty()) {
            stringifiedRangeList += kElementSeparator;
        }
        stringifiedRangeList += QString::number(rangeList[i]);
        if (last - i == 1) {
            stringifiedRangeList += kElementSeparator + QString::number(rangeList[last]);
        } else if (last - i > 1) {
            stringifiedRangeList += kRangeSeparator + QString::number(rangeList[last]);
        }
        i = last + 1;
    }
    return stringifiedRangeList;
}

} // namespace kwelo
