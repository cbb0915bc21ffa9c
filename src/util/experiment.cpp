#include "util/experiment.h"

#include <QtDebug>

// static
void Experiment::setExperiment() {
    qDebug() << "Experiment::setExperiment EXPERIMENT";
    s_mode.store(EXPERIMENT, std::memory_order_relaxed);
}

// static
void Experiment::setBase() {
    qDebug() << "Experiment::setExperiment BASE";
    s_mode.store(BASE, std::memory_order_relaxed);
}

// static
void Experiment::disable() {
    qDebug() << "Experiment::setExperiment OFF";
    s_mode.store(OFF, std::memory_order_relaxed);
}
