#include "support/requiredtools.h"

#include <QStandardPaths>
#include <QtGlobal>

namespace kwelo::test {

bool hasTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty();
}

bool haveTools(std::span<const char* const> names) {
    return missingTools(names).empty();
}

std::string missingTools(std::span<const char* const> names) {
    std::string missing;
    int count = 0;
    for (const char* name : names) {
        if (!hasTool(name)) {
            missing += (count++ == 0 ? "" : ", ");
            missing += name;
        }
    }
    if (count == 0) {
        return std::string();
    }
    return missing + (count == 1 ? " is" : " are") + " missing from PATH";
}

bool preconditionsAreRequired() {
    const QByteArray ci = qgetenv("CI");
    return ci == "true" || ci == "1";
}

}  // namespace kwelo::test
