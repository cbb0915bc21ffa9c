#pragma once

#include <QDomNode>
#include <QHash>
#include <QString>

#include "util/xmlnodetext.h"

// The context of a skin being parsed. So far it holds the skin variables and
// resolves node texts through them.
class SkinContext : public XmlNodeText {
  public:
    SkinContext() = default;

    // The value of a variable; empty when it is not defined.
    QString variable(const QString& name) const {
        return m_variables.value(name);
    }
    bool hasVariable(const QString& name) const {
        return m_variables.contains(name);
    }
    void setVariable(const QString& name, const QString& value) {
        m_variables.insert(name, value);
    }

    // The node's children in order: text as it is, <Variable> elements
    // replaced by the variable's value; other elements give nothing.
    QString nodeToString(const QDomNode& node) const override;

  private:
    QString variableNodeToText(const QDomElement& variableNode) const;

    QHash<QString, QString> m_variables;
};
