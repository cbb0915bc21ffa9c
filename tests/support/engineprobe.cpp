// Links the whole engine layer; the test that builds it checks which shared
// libraries it needs.
#include <QCoreApplication>

#include "control/controlobject.h"
#include "util/logger.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ControlObject control(ConfigKey(QStringLiteral("[Probe]"), QStringLiteral("value")));
    control.set(1.0);
    kwelo::Logger("EngineProbe").debug() << "control" << control.get();
    return 0;
}
