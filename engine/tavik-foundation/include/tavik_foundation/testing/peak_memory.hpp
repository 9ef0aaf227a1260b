#pragma once
// For tests: runs a piece of work in a forked child and reports how far the
// child's resident memory rose above where it started, so a test can show that
// a reader of hostile input stays within a bound (a crash or an exhausted
// machine in the parent is what the fork avoids). Linux only: the peak comes
// from /proc/self/status after /proc/self/clear_refs has reset it. Call from a
// test's main thread.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tavik_foundation::testing {

struct ChildMemory {
  bool completed = false;         // the child ran the work and reported
  int result = 0;                 // what the work returned
  std::uint64_t peak_growth = 0;  // bytes of resident memory above the start
};

namespace detail {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
inline std::optional<std::uint64_t> status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    return std::stoull(line.substr(name.size() + 1)) * 1024;
  }
  return std::nullopt;
}

}  // namespace detail

// `work` returns a small code that comes back as `result`. `completed` is
// false when the peak cannot be measured or the child dies.
inline ChildMemory run_measuring_peak_memory(const std::function<int()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(channel[0]);
    std::uint64_t report[2] = {0, 0};
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    const auto start = detail::status_bytes("VmRSS");
    const auto reset_peak = detail::status_bytes("VmHWM");
    // A peak that did not come down to the current size was not reset.
    if (start && reset_peak && *reset_peak <= *start + (std::uint64_t{1} << 20)) {
      report[0] = static_cast<std::uint64_t>(work());
      const auto peak = detail::status_bytes("VmHWM");
      if (peak) {
        report[1] = *peak > *start ? *peak - *start : 0;
        (void)!::write(channel[1], report, sizeof report);
      }
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::uint64_t report[2] = {0, 0};
  const bool reported = ::read(channel[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!reported || !WIFEXITED(status)) return {};
  return ChildMemory{true, static_cast<int>(report[0]), report[1]};
}

}  // namespace tavik_foundation::testing
