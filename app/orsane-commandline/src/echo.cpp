#include "orsane_commandline/echo.hpp"

#include <sstream>

namespace orsane_commandline {

std::expected<void, std::error_code> echo_arguments(std::span<const std::string_view> argv, std::ostream& out) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    out << argv[i] << ' ';
    if (!out) return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  return {};
}

std::string failed_parsing_message(std::span<const std::string_view> argv) {
  std::ostringstream echo;
  // Writing to a string stream cannot fail short of running out of memory.
  (void)echo_arguments(argv, echo);
  return "Failed parsing commandline arguments \"" + echo.str() + "\"";
}

}  // namespace orsane_commandline
