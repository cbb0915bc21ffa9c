#pragma once

#include <QList>
#include <QString>

#include "util/color/rgbcolor.h"

// A named, ordered list of colours, optionally with the colour index of each
// hotcue. Hotcues without an index list take the colours in order.
class ColorPalette final {
  public:
    ColorPalette(
            QString name, QList<kwelo::RgbColor> colorList, QList<int> hotcueColorIndices = {});

    const QString& getName() const {
        return m_name;
    }
    void setName(const QString& name) {
        m_name = name;
    }

    const QList<kwelo::RgbColor>& getColorList() const {
        return m_colorList;
    }
    const QList<int>& getHotcueIndices() const {
        return m_hotcueColorIndices;
    }

    qsizetype size() const {
        return m_colorList.size();
    }
    kwelo::RgbColor at(qsizetype index) const {
        return m_colorList.at(index);
    }
    QList<kwelo::RgbColor>::const_iterator begin() const {
        return m_colorList.begin();
    }
    QList<kwelo::RgbColor>::const_iterator end() const {
        return m_colorList.end();
    }

    // The colour after the first occurrence of `color`, wrapping to the first;
    // the first colour when `color` is not in the palette.
    kwelo::RgbColor nextColor(kwelo::RgbColor color) const {
        return stepColor(color, 1);
    }
    // Like nextColor, but stepping from no colour gives the first colour and
    // stepping from the last colour gives no colour.
    kwelo::RgbColor::optional_t nextColor(const kwelo::RgbColor::optional_t& color) const {
        return stepColor(color, 1);
    }

    // The colour before the first occurrence of `color`, wrapping to the last;
    // the last colour when `color` is not in the palette.
    kwelo::RgbColor previousColor(kwelo::RgbColor color) const {
        return stepColor(color, -1);
    }
    // Like previousColor, but stepping from no colour gives the last colour
    // and stepping from the first colour gives no colour.
    kwelo::RgbColor::optional_t previousColor(const kwelo::RgbColor::optional_t& color) const {
        return stepColor(color, -1);
    }

    // The colour of hotcue `hotcueIndex`; both the hotcue index list and the
    // colour list wrap around.
    kwelo::RgbColor colorForHotcueIndex(unsigned int hotcueIndex) const;

    friend bool operator==(const ColorPalette& a, const ColorPalette& b) {
        return a.m_name == b.m_name && a.m_colorList == b.m_colorList &&
               a.m_hotcueColorIndices == b.m_hotcueColorIndices;
    }

  private:
    // `step` is +1 or -1; both step from the first occurrence of the colour.
    kwelo::RgbColor stepColor(kwelo::RgbColor color, int step) const;
    kwelo::RgbColor::optional_t stepColor(const kwelo::RgbColor::optional_t& color, int step) const;

    QString m_name;
    QList<kwelo::RgbColor> m_colorList;
    QList<int> m_hotcueColorIndices;
};

QDebug operator<<(QDebug dbg, const ColorPalette& palette);
