#include "util/valuetransformer.h"

double ValueTransformer::transform(double argument) const {
    for (const auto& pTransformer : m_transformers) {
        argument = pTransformer->transform(argument);
    }
    return argument;
}

double ValueTransformer::transformInverse(double argument) const {
    for (auto it = m_transformers.rbegin(); it != m_transformers.rend(); ++it) {
        argument = (*it)->transformInverse(argument);
    }
    return argument;
}

std::unique_ptr<ValueTransformer> ValueTransformer::parseFromXml(
        const QDomElement& transformElement, const XmlNodeText& context) {
    if (transformElement.isNull() || !transformElement.hasChildNodes()) {
        return nullptr;
    }
    std::unique_ptr<ValueTransformer> pTransformer(new ValueTransformer());
    for (QDomNode child = transformElement.firstChild(); !child.isNull();
            child = child.nextSibling()) {
        if (!child.isElement()) {
            continue;
        }
        const QString name = child.nodeName();
        if (name == QLatin1String("Invert")) {
            pTransformer->addTransformer(std::make_unique<TransformInvert>());
        } else if (name == QLatin1String("Not")) {
            pTransformer->addTransformer(std::make_unique<TransformNot>());
        } else if (name == QLatin1String("Add") || name == QLatin1String("IsEqual")) {
            bool ok = false;
            const double value = context.nodeToString(child).toDouble(&ok);
            if (!ok) {
                continue;
            }
            if (name == QLatin1String("Add")) {
                pTransformer->addTransformer(std::make_unique<TransformAdd>(value));
            } else {
                pTransformer->addTransformer(std::make_unique<TransformIsEqual>(value));
            }
        }
    }
    return pTransformer;
}
