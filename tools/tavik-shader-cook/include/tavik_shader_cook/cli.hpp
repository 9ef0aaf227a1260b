#pragma once
// The `tavik-shader-cook` command line, which the build runs (cmake/TavikShaders.cmake):
//
//   tavik-shader-cook cook --manifest <tavik.yaml> --work <dir> --index <file>
//                          [--depfile <file>] [--include <dir>]...
//       cooks a library's pipelines; the index lists the pipeline files, the
//       depfile (Makefile syntax) every file read, for the build's dependency scan
//   tavik-shader-cook store --root <dir> --stamp <file> <index>...
//       stores the pipelines of all listed indexes as the store's shader database
//       and writes its id to the stamp
//
// A step that succeeds prints nothing (the build names the step); a failure
// says what failed, glslc's or spirv-val's words included, on `err`.
// Exit status: 0 done, 1 a compile, check or store failed, 2 a usage error.

#include <iosfwd>
#include <span>
#include <string>

namespace tavik_shader_cook {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// `arguments` excludes the program name.
int run_cli(std::span<const std::string> arguments, std::ostream& err);

}  // namespace tavik_shader_cook
