#pragma once

#include <taglib/tbytevector.h>

#include <QBuffer>
#include <QImage>

namespace kwelo::test {

// A tiny PNG of one colour, for cover art in tags.
inline TagLib::ByteVector pngBytes(QRgb color) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace kwelo::test
