#pragma once

#include <QColor>
#include <QDebug>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <optional>

namespace kwelo {

// An opaque 24-bit colour, code 0x00RRGGBB. The absence of a colour is an
// empty std::optional<RgbColor>.
class RgbColor final {
  public:
    using code_t = quint32;
    using optional_t = std::optional<RgbColor>;

    static constexpr code_t kCodeMask = 0x00FFFFFF;

    // Bits above the 24 colour bits are dropped so that equal colours always
    // have equal codes.
    explicit constexpr RgbColor(code_t code) :
            m_code(code & kCodeMask) {
    }

    constexpr code_t code() const {
        return m_code;
    }
    explicit constexpr operator code_t() const {
        return m_code;
    }
    constexpr int red() const {
        return static_cast<int>((m_code >> 16) & 0xFF);
    }
    constexpr int green() const {
        return static_cast<int>((m_code >> 8) & 0xFF);
    }
    constexpr int blue() const {
        return static_cast<int>(m_code & 0xFF);
    }

    static constexpr optional_t optional(code_t code) {
        return RgbColor(code);
    }
    static constexpr optional_t nullopt() {
        return std::nullopt;
    }

    // The framework colour of this code, fully opaque.
    QColor toQColor() const {
        return QColor::fromRgb(static_cast<QRgb>(m_code | 0xFF000000));
    }
    // The framework colour, or the given default when there is no colour.
    static QColor toQColor(const optional_t& color, const QColor& defaultColor = QColor()) {
        return color ? color->toQColor() : defaultColor;
    }
    // No colour for an invalid framework colour; the alpha channel is ignored.
    static optional_t fromQColor(const QColor& color) {
        if (!color.isValid()) {
            return std::nullopt;
        }
        return RgbColor(static_cast<code_t>(color.rgb()));
    }

    // "#rrggbb" in lower case.
    QString toQString() const;
    // The text form, or the given default when there is no colour.
    static QString toQString(const optional_t& color, const QString& defaultString = QString());
    // Accepts every colour name the framework does ("#rgb", "#rrggbb", names);
    // no colour for anything else.
    static optional_t fromQString(const QString& text);

    // Colours are stored as unsigned integers (database columns, settings).
    // A null value gives the default; a value of a type that does not
    // convert to an unsigned integer fails a consistency check and gives the
    // default; a convertible value whose conversion fails gives black.
    static optional_t fromQVariant(const QVariant& varCode, const optional_t& defaultColor = {});
    // The code as an unsigned integer, or the default without a colour.
    static QVariant toQVariant(const optional_t& color, const QVariant& defaultVariant = {});

    friend constexpr bool operator==(RgbColor a, RgbColor b) {
        return a.m_code == b.m_code;
    }

  private:
    code_t m_code;
};

inline size_t qHash(RgbColor color, size_t seed = 0) {
    return ::qHash(color.code(), seed);
}

QDebug operator<<(QDebug dbg, RgbColor color);
QDebug operator<<(QDebug dbg, const RgbColor::optional_t& color);

}  // namespace kwelo

Q_DECLARE_METATYPE(kwelo::RgbColor)
Q_DECLARE_METATYPE(kwelo::RgbColor::optional_t)
