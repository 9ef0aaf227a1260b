// fontconfig keeps its configuration and font caches for the whole process
// (librsvg, pango and cairo share them), and never frees them.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
