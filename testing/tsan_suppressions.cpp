// Linked into the ThreadSanitizer build's test programs (run directly as under
// ctest). libzmq is a system library built without ThreadSanitizer: the
// synchronisation inside it is invisible to the sanitizer, which then reports
// its own threads' hand-offs as races. Nothing of ours is suppressed.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so\n"; }
