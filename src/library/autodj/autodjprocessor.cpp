#include "library/autodj/autodjprocessor.h"

AutoDJProcessor::AutoDJProcessor(QObject* pParent) :
        QObject(pParent) {
}

bool AutoDJProcessor::nextTrackLoaded() {
    return false;
}
