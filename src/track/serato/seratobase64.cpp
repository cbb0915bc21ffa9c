#include "track/serato/seratobase64.h"

namespace kwelo {
namespace serato {

namespace {

constexpr qsizetype kChunkSize = 54;

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

QByteArray base64Encode(const QByteArray& data, bool chop) {
    QByteArray text;
    text.reserve((data.size() * 4 + 2) / 3 + data.size() / kChunkSize + 1);
    for (qsizetype offset = 0; offset < data.size(); offset += kChunkSize) {
        if (offset > 0) {
            text.append('\n');
        }
        const QByteArray chunk = data.mid(offset, kChunkSize);
        QByteArray encoded = chunk.toBase64(QByteArray::OmitTrailingEquals);
        if (chop && chunk.size() % 3 != 0) {
            encoded.chop(1);
        }
        text.append(encoded);
    }
    return text;
}

QByteArray base64Decode(const QByteArray& text) {
    QByteArray data;
    data.reserve(text.size() * 3 / 4 + 1);
    unsigned int buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = decodeChar(c);
        if (value < 0) {
            continue;
        }
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            data.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return data;
}

QByteArray base64EncodedPrefix(const char* tagName) {
    QByteArray prefix("application/octet-stream");
    prefix.append('\0');
    prefix.append('\0');
    prefix.append(tagName);
    prefix.append('\0');
    return prefix;
}

}  // namespace serato
}  // namespace kwelo
