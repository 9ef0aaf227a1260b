#pragma once
// The root of the source tree, for test and bench programs that read its
// files (scripts, fixtures, shaders, the npm checkers of build/). Objects must
// not depend on where the clone lives (the compiler cache is shared between
// clones), so the root is not compiled in: it is read, once, from the
// CMakeCache.txt of the build folder that holds the running program (its
// folder or one above). A program outside a build folder stops with a message.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tavik_source_root {

inline std::filesystem::path find_source_root() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      std::ifstream cache(folder / "CMakeCache.txt");
      for (std::string line; cache && std::getline(cache, line);) {
        if (line.starts_with(kKey)) return fs::path(line.substr(kKey.size()));
      }
      if (folder == folder.root_path()) break;
    }
  }
  std::fprintf(stderr, "%s is not inside a CMake build folder: the source tree's root is unknown\n",
               error ? "this program" : program.c_str());
  std::_Exit(2);
}

inline const std::filesystem::path& source_root() {
  static const std::filesystem::path kRoot = find_source_root();
  return kRoot;
}

}  // namespace tavik_source_root

// Kept as the name the tests use: the root as a std::filesystem::path.
#define TAVIK_SOURCE_ROOT (::tavik_source_root::source_root())
