#pragma once

#include <QtGlobal>
#include <optional>

#include "util/color/rgbcolor.h"

namespace kwelo {

// A track colour as Serato stores it: at a fixed offset from the colour it
// shows. 0xFFFFFF means no colour.
class SeratoStoredTrackColor final {
  public:
    static constexpr quint32 kNoColor = 0xFFFFFF;

    constexpr explicit SeratoStoredTrackColor(quint32 value = kNoColor) :
            m_value(value & 0xFFFFFF) {
    }

    constexpr quint32 value() const {
        return m_value;
    }

    RgbColor::optional_t toDisplayedColor() const;
    static SeratoStoredTrackColor fromDisplayedColor(RgbColor::optional_t color);

    friend constexpr bool operator==(SeratoStoredTrackColor lhs, SeratoStoredTrackColor rhs) {
        return lhs.m_value == rhs.m_value;
    }

  private:
    quint32 m_value;
};

// A hotcue or loop colour as Serato stores it: a colour of its metadata
// palette, shown as the colour at the same place of its player's palette.
// 0xFFFFFF means no colour.
class SeratoStoredHotcueColor final {
  public:
    static constexpr quint32 kNoColor = 0xFFFFFF;

    constexpr explicit SeratoStoredHotcueColor(quint32 value = kNoColor) :
            m_value(value & 0xFFFFFF) {
    }

    constexpr quint32 value() const {
        return m_value;
    }

    RgbColor::optional_t toDisplayedColor() const;
    static SeratoStoredHotcueColor fromDisplayedColor(RgbColor::optional_t color);

    friend constexpr bool operator==(SeratoStoredHotcueColor lhs, SeratoStoredHotcueColor rhs) {
        return lhs.m_value == rhs.m_value;
    }

  private:
    quint32 m_value;
};

}  // namespace kwelo
