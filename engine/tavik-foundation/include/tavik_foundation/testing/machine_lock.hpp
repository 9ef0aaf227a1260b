#pragma once
// For tests that need something the whole machine has only once, such as a
// fixed port: holds an exclusive lock on /tmp/tavik-test-<name>.lock while the
// object lives, so such tests of different test programs (ctest runs them in
// parallel) take turns. Waiting longer than `limit` stops the test program.
//
//   const tavik_foundation::testing::MachineLock ports("overlay-ports");

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "tavik_foundation/panic.hpp"

namespace tavik_foundation::testing {

class MachineLock {
 public:
  explicit MachineLock(std::string_view name, std::chrono::seconds limit = std::chrono::seconds(600)) {
    const std::string path = "/tmp/tavik-test-" + std::string(name) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) TAVIK_PANIC("could not open the test lock {}: {}", path, std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        TAVIK_PANIC("could not lock {}: {}", path, std::strerror(errno));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        TAVIK_PANIC("another test held {} for more than {} s", path, limit.count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~MachineLock() { ::close(fd_); }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tavik_foundation::testing
