#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kwelo::test {

// Runs ffmpeg quietly, overwriting its output; true on success.
inline bool runFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y")} +
                    arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// One frame of ffmpeg's test picture in the format of the path's suffix,
// optionally in the given pixel format.
inline bool writeTestPicture(
        const QString& path, QSize size, const QString& pixelFormat = QString()) {
    QStringList arguments = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=%1x%2:rate=1").arg(size.width()).arg(size.height()),
            QStringLiteral("-frames:v"), QStringLiteral("1")};
    if (!pixelFormat.isEmpty()) {
        arguments << QStringLiteral("-pix_fmt") << pixelFormat;
    }
    return runFfmpeg(arguments << path);
}

// ffmpeg's decoding of an image file as raw pixels without line padding.
inline bool writeRawPixels(
        const QString& imagePath, const QString& rawPath, const QString& pixelFormat) {
    return runFfmpeg({QStringLiteral("-i"), imagePath, QStringLiteral("-f"),
            QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pixelFormat, rawPath});
}

}  // namespace kwelo::test
