// The validation layer's synchronization checks leave their state behind when
// the layer is unloaded, and the leak checker of sanitizer builds can only
// report it against an unknown module: leak checking is off for this program,
// run directly as under ctest. The unit tests cover this library's own leaks.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
