/*
 * Turns the calling thread's stack into numbered text lines. capture_backtrace collects raw frame
 * addresses, has glibc describe them, and passes each description through demangle_frame, which
 * returns the text unchanged whenever it finds no name it can demangle.
 */
#include "backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

namespace tavik_logging::detail {
namespace {

// backtrace_symbols gives "object(mangled+0x1f) [0x5555...]"; swap in the readable name.
std::string demangle_frame(std::string_view frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame without an exported name looks like "object(+0x1f)": the plus follows the parenthesis
  // directly, so there is nothing to demangle.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  // Plain C names such as main are not mangled C++ names; demangling fails and the frame keeps its
  // original text.
  if (status != 0 || !name) return std::string(frame);
  return fmt::format("{}({}{}", frame.substr(0, open), name.get(), frame.substr(plus));
}

}  // namespace

std::string capture_backtrace() {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // backtrace_symbols returns one allocated block holding the array and its strings, so a single
  // free releases all. When it returns null, the bare addresses are printed instead.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text.push_back('\n');
    if (symbols) {
      fmt::format_to(std::back_inserter(text), "{:>4}: {}", i, demangle_frame(symbols.get()[i]));
    } else {
      fmt::format_to(std::back_inserter(text), "{:>4}: {}", i, frames[i]);
    }
  }
  return text;
}

}  // namespace tavik_logging::detail
