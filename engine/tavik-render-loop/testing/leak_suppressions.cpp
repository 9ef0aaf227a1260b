// SDL's video start-up connects to the session bus; libdbus keeps that
// connection's buffers for the whole process and never frees them.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
