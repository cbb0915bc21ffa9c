#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace kwelo {

// SHA-256 of the image's pixels in its own pixel format; empty for a null
// image. Only the visible bytes of each scan line count: the padding at the
// end of a line is left uninitialised by the decoders and would make two
// decodings of one file differ.
QByteArray digestImage(const QImage& image);

// The CRC-16 (ISO 3309) of the same bytes as the digest; never 0 for an
// image, 0 for a null image.
quint16 checksumImage(const QImage& image);

// The image reduced smoothly to a single pixel; invalid for an empty image.
QColor extractImageBackgroundColor(const QImage& image);

}  // namespace kwelo
