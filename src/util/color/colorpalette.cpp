#include "util/color/colorpalette.h"

#include <utility>

#include "util/assert.h"

ColorPalette::ColorPalette(
        QString name, QList<kwelo::RgbColor> colorList, QList<int> hotcueColorIndices) :
        m_name(std::move(name)),
        m_colorList(std::move(colorList)),
        m_hotcueColorIndices(std::move(hotcueColorIndices)) {
    DEBUG_ASSERT(m_colorList.size() != 0);
}

// An empty palette is a programming error (see the constructor); the
// operations below still answer without touching the empty list.

kwelo::RgbColor ColorPalette::stepColor(kwelo::RgbColor color, int step) const {
    const qsizetype colorCount = m_colorList.size();
    if (colorCount == 0) {
        return color;
    }
    const qsizetype index = m_colorList.indexOf(color);
    if (index < 0) {
        return step > 0 ? m_colorList.first() : m_colorList.last();
    }
    return m_colorList.at((index + step + colorCount) % colorCount);
}

kwelo::RgbColor::optional_t ColorPalette::stepColor(
        const kwelo::RgbColor::optional_t& color, int step) const {
    const qsizetype colorCount = m_colorList.size();
    if (colorCount == 0) {
        return std::nullopt;
    }
    // No colour and an unknown colour both enter the palette at its start
    // (stepping forward) or its end (stepping back).
    const qsizetype index = color ? m_colorList.indexOf(*color) : -1;
    if (index < 0) {
        return step > 0 ? m_colorList.first() : m_colorList.last();
    }
    // Stepping over either end leaves the palette.
    const qsizetype target = index + step;
    if (target < 0 || target >= colorCount) {
        return std::nullopt;
    }
    return m_colorList.at(target);
}

kwelo::RgbColor ColorPalette::colorForHotcueIndex(unsigned int hotcueIndex) const {
    if (m_colorList.isEmpty()) {
        return kwelo::RgbColor(0);
    }
    qsizetype colorIndex;
    const qsizetype hotcueCount = m_hotcueColorIndices.size();
    if (hotcueCount > 0) {
        colorIndex = m_hotcueColorIndices.at(static_cast<qsizetype>(hotcueIndex) % hotcueCount);
    } else {
        colorIndex = hotcueIndex;
    }
    // Index lists read from the settings are not trusted to be non-negative.
    const qsizetype colorCount = m_colorList.size();
    return m_colorList.at(((colorIndex % colorCount) + colorCount) % colorCount);
}

QDebug operator<<(QDebug dbg, const ColorPalette& palette) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "ColorPalette(" << palette.getName() << ", " << palette.getColorList() << ", "
                  << palette.getHotcueIndices() << ')';
    return dbg;
}
