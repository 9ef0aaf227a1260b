#pragma once
// The `tavik-cook` command line, as a function so the program is a thin
// wrapper and the commands are one table. Fixture scripts call it with an
// argument vector:
//
//   tavik-cook --root <dir> put <file> [--link <name>=<cid>]...   prints the id
//   tavik-cook --root <dir> tree <name>=<cid>...                   prints the id
//   tavik-cook --root <dir> get <cid>                              writes the payload
//   tavik-cook --root <dir> toc-add <section> <name> <cid>
//   tavik-cook --root <dir> toc-list                               section TAB name TAB ids
//
// Exit status: 0 done, 1 the store refused or failed, 2 a usage error.

#include <iosfwd>
#include <span>
#include <string>

namespace tavik_cook {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// `arguments` excludes the program name.
int run_cli(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace tavik_cook
