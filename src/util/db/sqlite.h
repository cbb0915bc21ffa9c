#pragma once

#include <QDateTime>
#include <QVariant>

namespace kwelo::sqlite {

// What SQLite's CURRENT_TIMESTAMP writes: UTC date and time.
inline constexpr const char* kGeneratedTimestampDateFormat = "yyyy-MM-dd";
inline constexpr const char* kGeneratedTimestampTimeFormat = "hh:mm:ss";
inline constexpr const char* kGeneratedTimestampFormat = "yyyy-MM-dd hh:mm:ss";

// An invalid date-time unless the text is exactly a date, one space and a
// time in those formats.
QDateTime readGeneratedTimestamp(const QVariant& value);

QVariant writeGeneratedTimestamp(const QDateTime& value);

} // namespace kwelo::sqlite
