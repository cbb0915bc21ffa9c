#pragma once

#include <QString>

// Track number and total as "number/total" texts.
class TrackNumbers final {
  public:
    static constexpr QChar kSeparator = QChar('/');

    enum class ParseResult {
        Empty = 0,
        Valid = 1,
        Invalid = 2,
    };

    explicit TrackNumbers(int actual = 0, int total = 0) :
            m_actual(actual),
            m_total(total) {
    }

    int getActual() const {
        return m_actual;
    }
    void setActual(int actual) {
        m_actual = actual;
    }
    bool hasActual() const {
        return m_actual >= 1;
    }

    int getTotal() const {
        return m_total;
    }
    void setTotal(int total) {
        m_total = total;
    }
    bool hasTotal() const {
        return m_total >= 1;
    }

    // The text up to the first "/" and after it; nothing is trimmed.
    static void splitString(const QString& text, QString* pActualText, QString* pTotalText);
    static ParseResult parseFromStrings(
            const QString& actualText, const QString& totalText, TrackNumbers* pParsed);
    static ParseResult parseFromString(const QString& text, TrackNumbers* pParsed);
    static QString joinAsString(const QString& actualText, const QString& totalText);

    // The number is zero-padded to the width of the total.
    void toStrings(QString* pActualText, QString* pTotalText) const;

    friend bool operator==(const TrackNumbers& lhs, const TrackNumbers& rhs) {
        return lhs.m_actual == rhs.m_actual && lhs.m_total == rhs.m_total;
    }

  private:
    int m_actual;
    int m_total;
};
