#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <vector>

#include "support/toolrunner.h"
#include "util/types.h"

namespace kwelo::test {

// Raw interleaved 32-bit float samples of a file written by a tool; empty
// when the file cannot be read.
inline std::vector<CSAMPLE> readRawFloats(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    std::vector<CSAMPLE> samples(static_cast<std::size_t>(bytes.size()) / sizeof(CSAMPLE));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(CSAMPLE));
    return samples;
}

// sox: a 16-bit file at `path` holding a 440 Hz tone with pink noise, so that
// every sample differs, the same in each of `channels`. False when sox fails.
inline bool writeSoxTone(const QString& path, int sampleRate, int channels, double seconds) {
    return runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                    QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"),
                    QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"),
                    QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.6")});
}

} // namespace kwelo::test
