#pragma once
// For tests: makes `path` the process's working directory while the object
// lives and puts the previous one back when it goes, for code that writes
// relative to the working directory.
//
//   tavik_foundation::testing::TempDir dir("tavik-output");
//   const tavik_foundation::testing::WorkingDirectory cwd(dir.path());

#include <filesystem>

namespace tavik_foundation::testing {

class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace tavik_foundation::testing
