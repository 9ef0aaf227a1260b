// A GPU test program and every program it starts write files of at most
// 4 GiB and no core dumps. Under the validation layer a whole program's log
// grows by every report of every frame, and a program test left running to its
// time limit once wrote 19 GB of it into its temporary folder, which filled the
// disk under the rest of the run. Past the limit the writer is stopped by
// SIGXFSZ, which its test reports as a program that did not exit.
#include <sys/resource.h>

namespace {

[[maybe_unused]] const bool kOutputLimited = [] {
  constexpr rlim_t kFileLimit = rlim_t{4} << 30;
  rlimit files{};
  if (::getrlimit(RLIMIT_FSIZE, &files) == 0 && (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > kFileLimit)) {
    files.rlim_cur = kFileLimit;
    ::setrlimit(RLIMIT_FSIZE, &files);
  }
  rlimit cores{};
  if (::getrlimit(RLIMIT_CORE, &cores) == 0) {
    cores.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &cores);
  }
  return true;
}();

}  // namespace
