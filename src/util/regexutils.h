#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

class RegexUtils {
  public:
    // "\.(a|b|c)$": a file name that ends in a dot and one of the suffixes,
    // each taken literally.
    static QString fileExtensionsRegex(QStringList extensions) {
        for (QString& extension : extensions) {
            extension = QRegularExpression::escape(extension);
        }
        return QStringLiteral("\\.(%1)$").arg(extensions.join(QLatin1Char('|')));
    }
};
