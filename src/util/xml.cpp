#include "util/xml.h"

#include <QFile>

#include "errordialoghandler.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("XmlParse");

} // namespace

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

QDomElement XmlParse::openXMLFile(const QString& path, const QString& name) {
    QDomDocument document(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        kLogger.debug() << "Could not open xml file:" << file.fileName();
        return QDomElement();
    }

    // The parser bounds entity expansion, so a file of nested entities
    // cannot blow up.
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(&file, false, &errorMessage, &errorLine, &errorColumn)) {
        const QString error = QStringLiteral("%1 at line %2, column %3")
                                      .arg(errorMessage)
                                      .arg(errorLine)
                                      .arg(errorColumn);
        kLogger.warning().nospace() << "Error parsing XML file " << path << ": " << error;

        ErrorDialogHandler* pHandler = ErrorDialogHandler::instance();
        ErrorDialogProperties* pProps = pHandler->newDialogProperties();
        pProps->setType(DialogType::Warning);
        pProps->setTitle(ErrorDialogHandler::tr("Error parsing XML file"));
        pProps->setText(ErrorDialogHandler::tr("There was a problem parsing the XML file %1.")
                                .arg(path));
        pProps->setInfoText(error);
        pProps->setModal(false);
        pHandler->requestErrorDialog(pProps);
        return QDomElement();
    }
    return document.documentElement();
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
