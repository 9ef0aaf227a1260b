// A vendor library of one entry point, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int fake_vendor_answer() { return 42; }
