#include "track/serato/seratostoredcolor.h"

#include "util/assert.h"
#include "util/color/predefinedcolorpalettes.h"

namespace kwelo {

namespace {

// The colour at the place of `color` in `source`, taken from `dest`; the
// colour itself when `source` does not hold it.
RgbColor mapColor(RgbColor color, const ColorPalette& source, const ColorPalette& dest) {
    VERIFY_OR_DEBUG_ASSERT(source.size() == dest.size()) {
    }
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source.at(i) == color) {
            if (i < dest.size()) {
                return dest.at(i);
            }
            return color;
        }
    }
    return color;
}

}  // namespace

RgbColor::optional_t SeratoStoredTrackColor::toDisplayedColor() const {
    switch (m_value) {
        case kNoColor:
            return std::nullopt;
        case 0x999999:
            return RgbColor(0x090909);
        case 0x000000:
            return RgbColor(0x333333);
        default:
            return RgbColor((m_value + 0x99999A) & 0xFFFFFF);
    }
}

SeratoStoredTrackColor SeratoStoredTrackColor::fromDisplayedColor(RgbColor::optional_t color) {
    if (!color) {
        return SeratoStoredTrackColor(kNoColor);
    }
    const auto code = static_cast<quint32>(static_cast<RgbColor::code_t>(*color));
    switch (code) {
        case 0x090909:
            return SeratoStoredTrackColor(0x999999);
        case 0x333333:
            return SeratoStoredTrackColor(0x000000);
        // The general rule would give the stored values of "no colour" and of
        // 0x333333.
        case 0x999999:
            return SeratoStoredTrackColor(0x999998);
        case 0x99999A:
            return SeratoStoredTrackColor(0x99999B);
        default:
            return SeratoStoredTrackColor((code + 0x666666) & 0xFFFFFF);
    }
}

RgbColor::optional_t SeratoStoredHotcueColor::toDisplayedColor() const {
    if (m_value == kNoColor) {
        return std::nullopt;
    }
    return mapColor(RgbColor(m_value),
            PredefinedColorPalettes::kSeratoTrackMetadataHotcueColorPalette,
            PredefinedColorPalettes::kSeratoDJProHotcueColorPalette);
}

SeratoStoredHotcueColor SeratoStoredHotcueColor::fromDisplayedColor(RgbColor::optional_t color) {
    if (!color) {
        return SeratoStoredHotcueColor(kNoColor);
    }
    const RgbColor stored =
            mapColor(*color, PredefinedColorPalettes::kSeratoDJProHotcueColorPalette,
                    PredefinedColorPalettes::kSeratoTrackMetadataHotcueColorPalette);
    return SeratoStoredHotcueColor(static_cast<RgbColor::code_t>(stored));
}

}  // namespace kwelo
