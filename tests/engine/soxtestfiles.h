#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <cmath>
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

// sox: a 16-bit stereo click track at `path`: one 1 kHz square period of
// `clickFrames` on every beat of `beatFrames`, exact silence between (made at
// the file's rate, without dither), `beats` beats long. False when sox fails.
inline bool writeSoxClickTrack(
        const QString& path, int sampleRate, int beatFrames, int clickFrames, int beats) {
    return runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-r"), QString::number(sampleRate),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-n"),
                    QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                    QStringLiteral("%1s").arg(clickFrames), QStringLiteral("square"),
                    QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.5"),
                    QStringLiteral("pad"), QStringLiteral("0"),
                    QStringLiteral("%1s").arg(beatFrames - clickFrames), QStringLiteral("repeat"),
                    QString::number(beats - 1)});
}

// sox: a 16-bit stereo 1 kHz sine at -20 dBFS at `path`. False when sox
// fails.
inline bool writeSoxSine(const QString& path, int sampleRate, double seconds) {
    return runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                    QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("gain"),
                    QStringLiteral("-20")});
}

// sox's own decode of a file to interleaved floats (written beside it with
// ".f32" appended); empty when sox fails.
inline std::vector<CSAMPLE> decodeWithSox(const QString& path) {
    const QString output = path + QStringLiteral(".f32");
    if (!runToolSpawned(QStringLiteral("sox"),
                {path, QStringLiteral("-t"), QStringLiteral("f32"), output})) {
        return {};
    }
    return readRawFloats(output);
}

// sox's "RMS lev dB" of a file (the first column: all channels together),
// through a stats file written beside it; NaN when sox fails.
inline double soxRmsDb(const QString& path) {
    const QString statsPath = path + QStringLiteral(".stats.txt");
    QFile::remove(statsPath);
    // sox prints its statistics on standard error, which the runner drops.
    if (!runToolSpawned(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("sox \"$1\" -n stats 2> \"$2\""),
                        QStringLiteral("sh"), path, statsPath})) {
        return std::nan("");
    }
    QFile statsFile(statsPath);
    if (!statsFile.open(QIODevice::ReadOnly)) {
        return std::nan("");
    }
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("RMS lev dB\\s+(-?[0-9.]+)"))
                    .match(QString::fromUtf8(statsFile.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() : std::nan("");
}

} // namespace kwelo::test
