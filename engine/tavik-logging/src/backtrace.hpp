#pragma once
// The calling thread's stack as text, one frame a line ("   0: symbol"), for the
// panic record. Uses glibc's unwinder; symbol names are demangled when the
// binary exports them.

#include <string>

namespace tavik_logging::detail {

std::string capture_backtrace();

}  // namespace tavik_logging::detail
