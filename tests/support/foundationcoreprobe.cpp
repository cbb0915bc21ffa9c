// Links the foundation core only; the test that builds it checks which
// shared libraries it needs.
#include <QCoreApplication>

#include "util/logger.h"
#include "util/samplebuffer.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    kwelo::SampleBuffer buffer(64);
    buffer.clear();
    kwelo::Logger("FoundationCoreProbe").debug() << "samples" << buffer.size();
    return 0;
}
