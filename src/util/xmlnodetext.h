#pragma once

#include <QDomNode>
#include <QString>

// Turns the children of an XML node into text. The skin context implements
// it with its variables; readers below the skin take it by this interface.
class XmlNodeText {
  public:
    virtual ~XmlNodeText() = default;
    virtual QString nodeToString(const QDomNode& node) const = 0;

  protected:
    XmlNodeText() = default;
    XmlNodeText(const XmlNodeText&) = default;
    XmlNodeText& operator=(const XmlNodeText&) = default;
};
