#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace kwelo::test {

// A private temporary directory removed with its content at the end of the
// test.
class TempDir {
  public:
    TempDir();

    bool isValid() const {
        return m_dir.isValid();
    }
    QString path() const {
        return m_dir.path();
    }
    QString filePath(const QString& name) const {
        return m_dir.filePath(name);
    }
    QDir dir() const {
        return QDir(m_dir.path());
    }

    // Writes bytes to a file below the directory (creating sub-folders);
    // returns its absolute path.
    QString writeFile(const QString& name, const QByteArray& content) const;
    static QByteArray readFile(const QString& path);

  private:
    QTemporaryDir m_dir;
};

// Where the build tree and the source tree are, for tests that run the
// built programs or read committed fixtures.
QString buildDir();
QString sourceDir();

} // namespace kwelo::test
