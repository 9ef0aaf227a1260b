#pragma once
// For tests: a fresh folder of their own under the system's temporary folder
// ($TMPDIR, else /tmp), made by mkdtemp (so private, mode 0700, and never one
// that another test or run already uses) and removed with everything in it when
// the object goes, by the process that made it only (a death test's forked
// child leaves it). A folder that cannot be made stops the test program.
//
//   tavik_foundation::testing::TempDir dir("tavik-zip");
//   write_archive(dir / "a.zip");

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tavik_foundation/panic.hpp"

namespace tavik_foundation::testing {

class TempDir {
 public:
  // `prefix` names the folder (prefix-XXXXXX) so that a leftover says whose it was.
  explicit TempDir(std::string_view prefix = "tavik-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      TAVIK_PANIC("could not make a temporary folder from {}: {}", pattern, std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempDir() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  pid_t owner_ = ::getpid();
};

}  // namespace tavik_foundation::testing
