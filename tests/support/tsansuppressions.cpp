// ThreadSanitizer reads these when a test executable runs under it (the
// sanitizer calls the function if the program defines it). Every test
// executable compiles this file in (an interface source of the test support
// library); other builds leave it empty.
//
// Qt's thread end is synchronised by Qt's own mutex inside the Qt library,
// which is not built for ThreadSanitizer: when QThread::wait() finds the
// thread finished already, the sanitizer sees no order between the thread's
// last wake-up of its "done" condition and that condition's destruction with
// the QThread.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n";
}
#endif
