#include "util/imageutils.h"

#include <QCryptographicHash>

namespace kwelo {

namespace {

// Feeds the image's pixel bytes to the sink, scan line by scan line. Only the
// visible bytes of each line count: the padding at the end of a line is left
// uninitialised by the decoders and would make two decodings of one file
// differ.
template<typename Sink>
void feedVisiblePixelBytes(const QImage& image, Sink&& sink) {
    const qsizetype visibleBits = static_cast<qsizetype>(image.width()) * image.depth();
    const qsizetype visibleBytes = visibleBits / 8;
    const int partialBits = static_cast<int>(visibleBits % 8);
    const qsizetype bytesPerLine = image.bytesPerLine();
    if (visibleBytes == bytesPerLine && partialBits == 0) {
        // No padding (always so for 32-bit formats): one pass over the
        // whole pixel buffer.
        sink(QByteArrayView(image.constBits(), image.sizeInBytes()));
        return;
    }
    // Formats of less than 8 bits per pixel also leave unused bits in the
    // last byte of a line; those are masked out.
    const bool lsbFirst = image.format() == QImage::Format_MonoLSB;
    const uchar partialMask = partialBits == 0
                                      ? 0
                                      : static_cast<uchar>(lsbFirst ? (0xFFu >> (8 - partialBits))
                                                                    : (0xFFu << (8 - partialBits)));
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        sink(QByteArrayView(line, visibleBytes));
        if (partialBits != 0) {
            const char lastByte = static_cast<char>(line[visibleBytes] & partialMask);
            sink(QByteArrayView(&lastByte, 1));
        }
    }
}

} // namespace

QByteArray digestImage(const QImage& image) {
    if (image.isNull()) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    feedVisiblePixelBytes(image, [&hash](QByteArrayView bytes) {
        hash.addData(bytes);
    });
    return hash.result();
}

quint16 checksumImage(const QImage& image) {
    if (image.isNull()) {
        return 0;
    }
    QByteArray pixelBytes;
    feedVisiblePixelBytes(image, [&pixelBytes](QByteArrayView bytes) {
        pixelBytes.append(bytes);
    });
    const quint16 checksum = qChecksum(pixelBytes);
    // 0 means "no image".
    return checksum == 0 ? 0xFFFF : checksum;
}

QColor extractImageBackgroundColor(const QImage& image) {
    if (image.width() <= 0 || image.height() <= 0) {
        return QColor();
    }
    const QImage pixel = image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixel.pixelColor(0, 0);
}

}  // namespace kwelo
