#include "tavik_foundation/chained_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace tavik_foundation {

ChainedError::ChainedError(std::string message, std::source_location location)
    : message_(std::move(message)), location_(location) {}

ChainedError::ChainedError(std::string message, ChainedError cause, std::source_location location)
    : message_(std::move(message)),
      cause_(std::make_shared<const ChainedError>(std::move(cause))),
      location_(location) {}

std::string ChainedError::report() const {
  std::string text = message_;
  if (cause_ == nullptr) return text;
  text += "\n\nCaused by:";
  int index = 0;
  for (const ChainedError* cause = cause_.get(); cause != nullptr; cause = cause->cause()) {
    text += fmt::format("\n    {}: {}", index++, cause->message());
  }
  return text;
}

}  // namespace tavik_foundation

// Public headers include only <fmt/core.h>, and their formatters that print a
// text derive from `fmt::formatter<std::string_view>`. fmt 9 declares that
// formatter's `format` in core.h but defines it in format.h, and the shared
// library does not export it, so the one instantiation those formatters call
// is compiled here, next to the first of them.
template fmt::appender fmt::formatter<fmt::string_view>::format<fmt::format_context>(const fmt::string_view&,
                                                                                     fmt::format_context&) const;

// Every formatting call of a unit that includes only <fmt/core.h> ends in
// `fmt::detail::vformat_to<char>`, which the shared library exports under
// GCC's mangling of its parameter types; clang mangles the same declaration
// differently, so a clang build (the sanitizer preset) would not find it
// there. An instance of our own, weak as every template instance is, serves
// both compilers.
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                            fmt::basic_format_args<fmt::format_context>, fmt::detail::locale_ref);
