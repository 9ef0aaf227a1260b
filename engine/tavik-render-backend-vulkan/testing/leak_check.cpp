// The validation layer's synchronization checks leave their state behind when
// the layer is unloaded, and the leak checker of sanitizer builds can only
// report it against an unknown module: GPU test programs that link this turn
// leak checking off, run directly as under ctest. Unit tests cover the
// libraries' own leaks.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
