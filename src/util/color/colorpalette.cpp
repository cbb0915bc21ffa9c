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

kwelo::RgbColor ColorPalette::nextColor(kwelo::RgbColor color) const {
    if (m_colorList.isEmpty()) {
        return color;
    }
    const qsizetype index = m_colorList.indexOf(color);
    if (index < 0) {
        return m_colorList.first();
    }
    return m_colorList.at((index + 1) % m_colorList.size());
}

kwelo::RgbColor::optional_t ColorPalette::nextColor(
        const kwelo::RgbColor::optional_t& color) const {
    if (m_colorList.isEmpty()) {
        return std::nullopt;
    }
    if (!color) {
        return m_colorList.first();
    }
    const qsizetype index = m_colorList.indexOf(*color);
    if (index < 0) {
        return m_colorList.first();
    }
    if (index == m_colorList.size() - 1) {
        return std::nullopt;
    }
    return m_colorList.at(index + 1);
}

kwelo::RgbColor ColorPalette::previousColor(kwelo::RgbColor color) const {
    if (m_colorList.isEmpty()) {
        return color;
    }
    const qsizetype index = m_colorList.indexOf(color);
    if (index < 0) {
        return m_colorList.last();
    }
    return m_colorList.at((index - 1 + m_colorList.size()) % m_colorList.size());
}

kwelo::RgbColor::optional_t ColorPalette::previousColor(
        const kwelo::RgbColor::optional_t& color) const {
    if (m_colorList.isEmpty()) {
        return std::nullopt;
    }
    if (!color) {
        return m_colorList.last();
    }
    const qsizetype index = m_colorList.indexOf(*color);
    if (index < 0) {
        return m_colorList.last();
    }
    if (index == 0) {
        return std::nullopt;
    }
    return m_colorList.at(index - 1);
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
