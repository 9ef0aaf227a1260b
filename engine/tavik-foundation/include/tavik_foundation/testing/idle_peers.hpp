#pragma once
// For tests of local servers: many peers that connect and then say nothing,
// more than the server's process has descriptors.
//
// `DescriptorLimit` lowers the test process's soft RLIMIT_NOFILE for its
// lifetime (the usual 1,024 of a desktop session); `IdlePeers` forks a child
// that raises its own limit, opens `count` connections to a loopback port,
// sends nothing and holds them until the object goes. The child makes only
// system calls, which is what a fork of a threaded test process may do.
//
//   const DescriptorLimit limit(1024);
//   const IdlePeers peers(server.port(), 1100);
//   ASSERT_EQ(peers.connected(), 1100u);

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace tavik_foundation::testing {

class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

class IdlePeers {
 public:
  IdlePeers(std::uint16_t port, std::size_t count) {
    int report[2];
    int hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the idle peers";
      return;
    }
    child_ = ::fork();
    if (child_ == 0) hold_connections(port, count, report[1], hold[0]);
    ::close(report[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    if (child_ < 0) {
      ADD_FAILURE() << "could not fork the idle peers";
    } else if (::read(report[0], &connected_, sizeof connected_) != static_cast<ssize_t>(sizeof connected_)) {
      ADD_FAILURE() << "the idle peers did not report";
      connected_ = 0;
    }
    ::close(report[0]);
  }
  ~IdlePeers() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  IdlePeers(const IdlePeers&) = delete;
  IdlePeers& operator=(const IdlePeers&) = delete;

  // How many of the connections were made; each gave up after 2 s.
  std::size_t connected() const { return connected_; }

 private:
  // The child: connects, reports, then waits for the parent's end of `hold` to close.
  // Inherited descriptors (the pipes' other ends, the server's sockets) are
  // closed first, so that the parent's close of `hold` ends the child and the
  // server's own closes reach the peers.
  [[noreturn]] static void hold_connections(std::uint16_t port, std::size_t count, int report, int hold) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (int fd = 3; fd < static_cast<int>(limit.rlim_cur); ++fd) {
      if (fd != report && fd != hold) ::close(fd);
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval patience{2, 0};
    std::size_t connected = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
      ++connected;
    }
    (void)!::write(report, &connected, sizeof connected);
    char byte;
    while (::read(hold, &byte, 1) > 0) {
    }
    ::_exit(0);
  }

  pid_t child_ = -1;
  int hold_ = -1;
  std::size_t connected_ = 0;
};

}  // namespace tavik_foundation::testing
