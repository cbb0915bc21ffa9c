#include "library/coverart.h"

#include "util/assert.h"

namespace {

// Queued signals and variants carry cover references by name.
const int kCoverInfoRelativeMetaTypeId = qRegisterMetaType<CoverInfoRelative>("CoverInfoRelative");
const int kCoverInfoMetaTypeId = qRegisterMetaType<CoverInfo>("CoverInfo");

// Plain C strings: QDebug prints them unquoted.
const char* typeToString(CoverInfoRelative::Type type) {
    switch (type) {
        case CoverInfoRelative::NONE:
            return "NONE";
        case CoverInfoRelative::METADATA:
            return "METADATA";
        case CoverInfoRelative::FILE:
            return "FILE";
    }
    return "INVALID TYPE VALUE";
}

const char* sourceToString(CoverInfoRelative::Source source) {
    switch (source) {
        case CoverInfoRelative::UNKNOWN:
            return "UNKNOWN";
        case CoverInfoRelative::GUESSED:
            return "GUESSED";
        case CoverInfoRelative::USER_SELECTED:
            return "USER_SELECTED";
    }
    return "INVALID INFO VALUE";
}

constexpr int kRgbHexDigits = 6;
constexpr int kHexBase = 16;

// "#rrggbb", nothing when absent.
void printColor(QDebug& dbg, const kwelo::RgbColor::optional_t& color) {
    if (color) {
        const QByteArray hex =
                '#' +
                QByteArray::number(color->code(), kHexBase).rightJustified(kRgbHexDigits, '0');
        dbg << hex.constData();
    }
}

// The name, then the parts between braces, written by printParts. Spacing
// and quoting are restored afterwards.
template <typename PrintParts>
QDebug printForm(QDebug dbg, const char* name, PrintParts printParts) {
    const QDebugStateSaver saver(dbg);
    dbg.maybeSpace();
    dbg.nospace() << name << '{';
    printParts(dbg);
    dbg << '}';
    return dbg;
}

void printRelativeParts(QDebug& dbg, const CoverInfoRelative& info) {
    dbg << typeToString(info.type) << ',' << sourceToString(info.source) << ',';
    printColor(dbg, info.color);
    dbg << ',' << info.coverLocation << ',' << info.imageDigest << ',' << info.legacyHash;
}

const char* resultName(CoverInfo::LoadedImage::Result result) {
    using Result = CoverInfo::LoadedImage::Result;
    switch (result) {
        case Result::Ok:
            return "Ok";
        case Result::NoImage:
            return "NoImage";
        case Result::ErrorMetadataWithEmptyTrackLocation:
            return "ErrorMetadataWithEmptyTrackLocation";
        case Result::ErrorRelativeFilePathWithEmptyTrackLocation:
            return "ErrorRelativeFilePathWithEmptyTrackLocation";
        case Result::ErrorFilePathDoesNotExist:
            return "ErrorFilePathDoesNotExist";
        case Result::ErrorLoadingFailed:
            return "ErrorLoadingFailed";
        case Result::ErrorUnknown:
            return "ErrorUnknown";
    }
    return nullptr;
}

}  // namespace

QDebug operator<<(QDebug dbg, const CoverInfoRelative& info) {
    return printForm(dbg, "CoverInfoRelative", [&info](QDebug& d) { printRelativeParts(d, info); });
}

QDebug operator<<(QDebug dbg, const CoverInfo& info) {
    return printForm(dbg, "CoverInfo", [&info](QDebug& d) {
        d << static_cast<const CoverInfoRelative&>(info) << ',' << info.trackLocation;
    });
}

QDebug operator<<(QDebug dbg, CoverInfo::LoadedImage::Result result) {
    const char* name = resultName(result);
    VERIFY_OR_DEBUG_ASSERT(name) {
        const QDebugStateSaver saver(dbg);
        dbg.nospace() << static_cast<int>(result);
        return dbg;
    }
    return dbg << name;
}

QDebug operator<<(QDebug dbg, const CoverInfo::LoadedImage& loadedImage) {
    return printForm(dbg, "CoverInfo::LoadedImage", [&loadedImage](QDebug& d) {
        d << loadedImage.location << ',' << loadedImage.image.size() << ',' << loadedImage.result;
    });
}

QDebug operator<<(QDebug dbg, const CoverArt& coverArt) {
    return printForm(dbg, "CoverArt", [&coverArt](QDebug& d) {
        d << static_cast<const CoverInfo&>(coverArt) << ',' << coverArt.loadedImage << ','
          << coverArt.scaledWidth;
    });
}
