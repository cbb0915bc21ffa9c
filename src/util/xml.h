#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

// Opening XML files with error reporting, and typed reads of named child
// elements. "Child" means a direct child; names compare case-sensitively.
class XmlParse {
  public:
    XmlParse() = delete;

    // The first child named tagName, or a null node.
    static QDomNode selectNode(const QDomNode& node, const QString& tagName);
    // The first child named tagName as an element; null when there is none
    // or when that first child is not an element.
    static QDomElement selectElement(const QDomNode& node, const QString& tagName);
    // The text of the child; empty when it is missing.
    static QString selectNodeQString(const QDomNode& node, const QString& tagName);
    // The child's text as a number; ok tells whether it was one (a missing
    // child reads as an empty text).
    static int selectNodeInt(const QDomNode& node, const QString& tagName, bool* ok = nullptr);
    static float selectNodeFloat(const QDomNode& node, const QString& tagName, bool* ok = nullptr);
    static double selectNodeDouble(
            const QDomNode& node, const QString& tagName, bool* ok = nullptr);
    // True for the text "true" or any number other than 0.
    static bool selectNodeBool(const QDomNode& node, const QString& tagName);

    // The root element of the parsed file, or a null element when it cannot
    // be read or parsed; a parse error is shown to the user once per path.
    // Only in the desktop foundation (it shows a dialog); the rest of this
    // class is in the foundation core.
    static QDomElement openXMLFile(const QString& path, const QString& name);

    // Appends <tagName>text</tagName> to the parent and returns it.
    static QDomElement addElement(QDomDocument& document,
            QDomElement& parent,
            const QString& tagName,
            const QString& textValue);
};
