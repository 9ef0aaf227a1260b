// Linked into the ThreadSanitizer build's test programs (run directly as under
// ctest). libzmq, and pango with fontconfig and glib beneath it (the PDF
// report's text), are system libraries built without ThreadSanitizer: the
// synchronisation inside them (pango matches fonts on glib worker threads) is
// invisible to the sanitizer, which then reports their own threads' hand-offs
// as races. Nothing of ours is suppressed.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libzmq.so\n"
         "called_from_lib:libpangoft2-1.0.so.0\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n";
}
