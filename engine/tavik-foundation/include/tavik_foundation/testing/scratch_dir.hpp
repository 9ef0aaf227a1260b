#pragma once
// For tests: a fresh folder under the system's temporary directory, removed
// with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik_foundation::testing {

struct ScratchDir {
  explicit ScratchDir(std::string_view prefix = "tavik-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path path;
};

}  // namespace tavik_foundation::testing
