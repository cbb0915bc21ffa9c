#include "util/xml.h"

// The typed reads and the element writer need no dialogs: they sit in the
// foundation core, which the engine's effects presets link. Opening files
// with a dialog on parse errors stays with the desktop (xml.cpp).

QDomNode XmlParse::selectNode(const QDomNode& node, const QString& tagName) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() == tagName) {
            return child;
        }
    }
    return QDomNode();
}

QDomElement XmlParse::selectElement(const QDomNode& node, const QString& tagName) {
    // toElement() of a node that is not an element is a null element.
    return selectNode(node, tagName).toElement();
}

QString XmlParse::selectNodeQString(const QDomNode& node, const QString& tagName) {
    const QDomNode child = selectNode(node, tagName);
    if (child.isNull()) {
        return QString();
    }
    return child.toElement().text();
}

int XmlParse::selectNodeInt(const QDomNode& node, const QString& tagName, bool* ok) {
    return selectNodeQString(node, tagName).toInt(ok);
}

float XmlParse::selectNodeFloat(const QDomNode& node, const QString& tagName, bool* ok) {
    return selectNodeQString(node, tagName).toFloat(ok);
}

double XmlParse::selectNodeDouble(const QDomNode& node, const QString& tagName, bool* ok) {
    return selectNodeQString(node, tagName).toDouble(ok);
}

bool XmlParse::selectNodeBool(const QDomNode& node, const QString& tagName) {
    const QString text = selectNodeQString(node, tagName);
    if (text == QLatin1String("true")) {
        return true;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value != 0.0;
}

QDomElement XmlParse::addElement(QDomDocument& document,
        QDomElement& parent,
        const QString& tagName,
        const QString& textValue) {
    QDomElement element = document.createElement(tagName);
    element.appendChild(document.createTextNode(textValue));
    parent.appendChild(element);
    return element;
}
