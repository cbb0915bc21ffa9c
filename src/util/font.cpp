#include "util/font.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include "util/cmdlineargs.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("FontUtils");

void logFontFamilies(int fontId) {
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    for (const QString& family : families) {
        for (const QString& style : QFontDatabase::styles(family)) {
            QStringList sizes;
            for (const int size : QFontDatabase::pointSizes(family, style)) {
                sizes.append(QString::number(size));
            }
            kLogger.debug() << "FONT LOADED family:" << family << "style:" << style
                            << "point sizes:" << sizes.join(QLatin1Char(','));
        }
    }
}

} // namespace

void FontUtils::initializeFonts(const QString& resourcePath) {
    QDir fontsDir(resourcePath);
    if (!fontsDir.cd(QStringLiteral("fonts"))) {
        kLogger.warning() << "No fonts directory found in" << resourcePath;
        return;
    }
    const QFileInfoList files =
            fontsDir.entryInfoList(QDir::NoDotAndDotDot | QDir::Files | QDir::Readable);
    for (const QFileInfo& file : files) {
        if (file.suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        const QString path = file.canonicalFilePath();
        const int fontId = QFontDatabase::addApplicationFont(path);
        if (fontId == -1) {
            kLogger.warning() << "Failed to add font:" << path;
            continue;
        }
        if (CmdlineArgs::Instance().getDeveloper()) {
            logFontFamilies(fontId);
        }
    }
}
