#pragma once

#include <QList>
#include <QString>

namespace kwelo {

// No more values than this come from one text, and no range may produce
// more: the text may come from the user.
inline constexpr int kMaxRangeListValues = 10000;

// "1 - 3, 5" gives 1, 2, 3, 5: sorted ascending without duplicates. A
// range whose end is below its start adds nothing; text between numbers is
// ignored.
QList<int> parseRangeList(const QString& input);

// The compact form of a sorted list of non-negative integers without
// duplicates: runs of three or more as "first - last", all joined by ", ".
QString stringifyRangeList(const QList<int>& rangeList);

} // namespace kwelo
