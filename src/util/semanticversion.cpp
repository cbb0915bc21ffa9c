#include "util/semanticversion.h"

#include <QRegularExpression>

namespace kwelo {

SemanticVersion::SemanticVersion(const QString& text) {
    static const QRegularExpression kPattern(
            QStringLiteral(R"((?<major>\d+)\.(?<minor>\d+)\.(?<patch>\d+))"));
    const QRegularExpressionMatch match = kPattern.match(text);
    if (!match.hasMatch()) {
        return;
    }
    const auto part = [&match](const QString& name) -> std::uint32_t {
        bool ok = false;
        const auto value = match.captured(name).toUInt(&ok);
        return ok ? value : 0;
    };
    majorVersion = part(QStringLiteral("major"));
    minorVersion = part(QStringLiteral("minor"));
    patchVersion = part(QStringLiteral("patch"));
}

} // namespace kwelo
