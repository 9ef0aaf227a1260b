// Installs the crash handler and crashes in a function of a known name, so
// the tests can check what a dump reader makes of the dump.
// Usage: tavik-minidump-crasher <dump directory> null-write|abort|worker-null-write

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tavik_minidump/minidump.hpp"

// Volatile so the compiler keeps the store that faults.
int* volatile g_nowhere = nullptr;

extern "C" __attribute__((noinline)) void tavik_crasher_write_through_null(int value) {
  *g_nowhere = value;
  std::puts("the write through null did not fault");
}

extern "C" __attribute__((noinline)) void tavik_crasher_abort() { std::abort(); }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tavik-minidump-crasher <dump directory> null-write|abort|worker-null-write\n", stderr);
    return 2;
  }
  if (auto installed = tavik_minidump::install_handler(argv[1]); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 3;
  }
  if (std::strcmp(argv[2], "null-write") == 0) tavik_crasher_write_through_null(7);
  if (std::strcmp(argv[2], "abort") == 0) tavik_crasher_abort();
  if (std::strcmp(argv[2], "worker-null-write") == 0) std::thread([] { tavik_crasher_write_through_null(9); }).join();
  return 4;
}
