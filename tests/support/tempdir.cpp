#include "support/tempdir.h"

#include <QFile>
#include <QFileInfo>

namespace kwelo::test {

TempDir::TempDir()
        : m_dir(QDir::tempPath() + QStringLiteral("/kwelo-test-XXXXXX")) {
}

QString TempDir::writeFile(const QString& name, const QByteArray& content) const {
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QString();
    }
    file.write(content);
    return QFileInfo(path).absoluteFilePath();
}

QByteArray TempDir::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

QString buildDir() {
    return QStringLiteral(KWELO_BUILD_DIR);
}

QString sourceDir() {
    return QStringLiteral(KWELO_SOURCE_DIR);
}

} // namespace kwelo::test
