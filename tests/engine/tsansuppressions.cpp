// ThreadSanitizer reads these when this executable runs under it (the
// sanitizer calls the function if the program defines it).
//
// Qt's thread end is synchronised by Qt's own mutex inside the Qt library,
// which is not built for ThreadSanitizer: when QThread::wait() finds the
// thread finished already, the sanitizer sees no order between the thread's
// last wake-up of its "done" condition and that condition's destruction with
// the QThread.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n";
}
