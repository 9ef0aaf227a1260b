#pragma once
// The roots of the source tree and of the build folder, for test and bench
// programs that read their files (scripts, fixtures, shaders, cooked stores,
// the npm checkers of build/). Objects must not depend on where the clone
// lives (the compiler cache is shared between clones), so neither root is
// compiled in: the build folder is the one whose CMakeCache.txt is found in the
// running program's folder or above it, and the source tree is the one that
// cache names. Each is looked up once; a program outside a build folder stops
// with a message.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tavik_source_root {

struct Roots {
  std::filesystem::path source;
  std::filesystem::path build;
};

inline Roots find_roots() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      std::ifstream cache(folder / "CMakeCache.txt");
      for (std::string line; cache && std::getline(cache, line);) {
        if (line.starts_with(kKey)) return {fs::path(line.substr(kKey.size())), folder};
      }
      if (folder == folder.root_path()) break;
    }
  }
  std::fprintf(stderr, "%s is not inside a CMake build folder: the source tree's root is unknown\n",
               error ? "this program" : program.c_str());
  std::_Exit(2);
}

inline const Roots& roots() {
  static const Roots kRoots = find_roots();
  return kRoots;
}

inline const std::filesystem::path& source_root() { return roots().source; }
inline const std::filesystem::path& build_root() { return roots().build; }

}  // namespace tavik_source_root

// The names the tests use, as std::filesystem::path values. Build definitions
// (tavik_path_definitions) name a file of the build folder as
// TAVIK_BUILD_PATH("cooked") and one of the source tree as
// TAVIK_SOURCE_PATH("app/x.py"), relative to their roots.
#define TAVIK_SOURCE_ROOT (::tavik_source_root::source_root())
#define TAVIK_SOURCE_PATH(relative) (::tavik_source_root::source_root() / (relative))
#define TAVIK_BUILD_PATH(relative) (::tavik_source_root::build_root() / (relative))
