#include "skin/legacy/skincontext.h"

#include <QDomElement>

#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("SkinContext");

} // namespace

QString SkinContext::variableNodeToText(const QDomElement& variableNode) const {
    const QString name = variableNode.hasAttribute(QStringLiteral("name"))
            ? variableNode.attribute(QStringLiteral("name"))
            : nodeToString(variableNode);
    const QString value = variable(name);
    if (variableNode.hasAttribute(QStringLiteral("format"))) {
        QString format = variableNode.attribute(QStringLiteral("format"));
        return format.replace(QLatin1String("%1"), value);
    }
    return value;
}

QString SkinContext::nodeToString(const QDomNode& node) const {
    QString result;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isCDATASection()) {
            result.append(child.toCDATASection().data());
        } else if (child.isText()) {
            result.append(child.toText().data());
        } else if (child.isElement()) {
            if (child.nodeName() == QLatin1String("Variable")) {
                result.append(variableNodeToText(child.toElement()));
            } else {
                kLogger.debug() << "Unhandled tag in node:" << child.nodeName();
            }
        }
    }
    return result;
}
