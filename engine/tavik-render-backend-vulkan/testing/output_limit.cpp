// A GPU test program and every program it starts write no core dumps.
//
// The size of the files they write is not limited: lavapipe keeps the device's
// memory in a memory file that it grows with every allocation, and a limit on
// file sizes stopped programs whose memory passed it (with SIGXFSZ, which their
// tests reported as programs that did not exit). What a test run leaves on the
// disk is bounded by the run's own temporary folder, which the test script
// removes when the run ends.
#include <sys/resource.h>

namespace {

[[maybe_unused]] const bool kCoresOff = [] {
  rlimit cores{};
  if (::getrlimit(RLIMIT_CORE, &cores) == 0) {
    cores.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &cores);
  }
  return true;
}();

}  // namespace
