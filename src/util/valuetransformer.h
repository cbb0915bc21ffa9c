#pragma once

#include <QDomElement>
#include <memory>
#include <vector>

#include "util/xmlnodetext.h"

// One step of a value transformation and its inverse.
class TransformNode {
  public:
    TransformNode() = default;
    virtual ~TransformNode() = default;
    virtual double transform(double argument) const = 0;
    virtual double transformInverse(double argument) const = 0;
};

class TransformInvert : public TransformNode {
  public:
    double transform(double argument) const override {
        return -argument;
    }
    double transformInverse(double argument) const override {
        return -argument;
    }
};

class TransformAdd : public TransformNode {
  public:
    explicit TransformAdd(double addend)
            : m_addend(addend) {
    }
    double transform(double argument) const override {
        return argument + m_addend;
    }
    double transformInverse(double argument) const override {
        return argument - m_addend;
    }

  private:
    double m_addend;
};

class TransformNot : public TransformNode {
  public:
    double transform(double argument) const override {
        return argument == 0.0 ? 1.0 : 0.0;
    }
    double transformInverse(double argument) const override {
        return transform(argument);
    }
};

class TransformIsEqual : public TransformNode {
  public:
    explicit TransformIsEqual(double compareValue)
            : m_compareValue(compareValue) {
    }
    double transform(double argument) const override {
        return argument == m_compareValue ? 1.0 : 0.0;
    }
    double transformInverse(double argument) const override {
        return argument > 0.0 ? m_compareValue : 0.0;
    }

  private:
    double m_compareValue;
};

// The steps of a skin's <Transform> element, applied when a control value is
// shown and inverted when a widget sets the control. Read-only after parsing.
class ValueTransformer {
  public:
    // None when the element is null or has no child nodes. The numbers of
    // the steps are read through the context (a skin context resolves its
    // variables).
    static std::unique_ptr<ValueTransformer> parseFromXml(
            const QDomElement& transformElement, const XmlNodeText& context);

    double transform(double argument) const;
    double transformInverse(double argument) const;

    std::size_t stepCount() const {
        return m_transformers.size();
    }

  private:
    ValueTransformer() = default;
    void addTransformer(std::unique_ptr<TransformNode> pTransformer) {
        m_transformers.push_back(std::move(pTransformer));
    }

    std::vector<std::unique_ptr<TransformNode>> m_transformers;
};
