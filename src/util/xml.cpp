#include "util/xml.h"

#include <QFile>

#include "errordialoghandler.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("XmlParse");

} // namespace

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
