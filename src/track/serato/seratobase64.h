#pragma once

#include <QByteArray>

namespace kwelo {
namespace serato {

// Serato's base64 text: the bytes cut into chunks of 54 bytes, each chunk
// encoded with the standard alphabet and without "=" fill, the chunks
// joined by one line feed. With `chop`, a last chunk whose length is not a
// multiple of 3 loses its final character as well.
QByteArray base64Encode(const QByteArray& data, bool chop = false);

// Decodes the standard alphabet, skipping every other byte (line feeds,
// "=", 0x00 fill). Bits at the end that fill no whole byte are dropped.
QByteArray base64Decode(const QByteArray& text);

// "application/octet-stream", two 0x00 bytes, the tag's name and one 0x00:
// the head of the decoded text forms.
QByteArray base64EncodedPrefix(const char* tagName);

// Big-endian, as all Serato payloads store their numbers.
inline void appendUInt32(QByteArray* pData, quint32 value) {
    pData->append(static_cast<char>((value >> 24) & 0xFF));
    pData->append(static_cast<char>((value >> 16) & 0xFF));
    pData->append(static_cast<char>((value >> 8) & 0xFF));
    pData->append(static_cast<char>(value & 0xFF));
}

}  // namespace serato
}  // namespace kwelo
