#pragma once

#include <QThread>

#include "util/capturerevision.h"

// The guard around every change of the effects model. It stops the process
// when the caller is not the thread that owns the changed object, and while
// it is open it counts as a writer of the effects-model capture domain, so
// a project capture never takes a snapshot that raced with the change: the
// domain's activity advances when the scope opens and again when it closes.
//
// Threads: the owner thread of the changed object; never blocks.
class EffectsModelWriteScope {
  public:
    explicit EffectsModelWriteScope(const QThread* pOwnerThread) {
        if (QThread::currentThread() != pOwnerThread) {
            qFatal("DJ effect model mutation outside owner thread");
        }
        activity().enterWriter();
    }
    ~EffectsModelWriteScope() {
        activity().leaveWriter();
    }
    EffectsModelWriteScope(const EffectsModelWriteScope&) = delete;
    EffectsModelWriteScope& operator=(const EffectsModelWriteScope&) = delete;

    static kwelo::ProjectCaptureActivity& activity() {
        return kwelo::ProjectCaptureDomain<kwelo::ProjectEffectsModelTag>::activity;
    }
};
