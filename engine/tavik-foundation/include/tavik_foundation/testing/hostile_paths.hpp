#pragma once
// For tests of readers of outside files: what may sit where a file should,
// made at a path. A reader must refuse each without blocking, crashing or
// taking unbounded memory.
//
//   for (const HostilePath kind : kHostilePaths) {
//     make_hostile_path(dir / "dev.yaml", kind);
//     ...
//   }

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tavik_foundation/panic.hpp"

namespace tavik_foundation::testing {

enum class HostilePath : std::uint8_t {
  Folder,       // a directory
  Fifo,         // a named pipe nobody writes to
  EndlessFile,  // a symbolic link to /dev/zero
  SparseHuge,   // a sparse regular file of 8 GiB
};
inline constexpr std::array<HostilePath, 4> kHostilePaths = {HostilePath::Folder, HostilePath::Fifo,
                                                             HostilePath::EndlessFile, HostilePath::SparseHuge};

inline std::string_view hostile_path_name(HostilePath kind) {
  switch (kind) {
    case HostilePath::Folder: return "a folder";
    case HostilePath::Fifo: return "a FIFO";
    case HostilePath::EndlessFile: return "a link to /dev/zero";
    case HostilePath::SparseHuge: break;
  }
  return "an 8 GiB sparse file";
}

// Replaces whatever is at `path` with `kind`; stops the test program when it cannot.
inline void make_hostile_path(const std::filesystem::path& path, HostilePath kind) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) TAVIK_PANIC("could not clear {}: {}", path.string(), error.message());
  switch (kind) {
    case HostilePath::Folder: std::filesystem::create_directory(path, error); break;
    case HostilePath::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) error = {errno, std::generic_category()};
      break;
    case HostilePath::EndlessFile: std::filesystem::create_symlink("/dev/zero", path, error); break;
    case HostilePath::SparseHuge: {
      // Its length is given without writing a byte.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, off_t{8} << 30) != 0) error = {errno, std::generic_category()};
      if (fd >= 0) ::close(fd);
      break;
    }
  }
  if (error) TAVIK_PANIC("could not make {} at {}: {}", hostile_path_name(kind), path.string(), error.message());
}

}  // namespace tavik_foundation::testing
