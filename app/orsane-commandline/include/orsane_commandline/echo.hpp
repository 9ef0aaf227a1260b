#pragma once
// Repeats the program's arguments in the start-up error for a command line that
// cannot be parsed: "Failed parsing commandline arguments "<arguments>"".

#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orsane_commandline {

// Writes every argument after the program path followed by one blank ("a b "
// for the arguments a and b; nothing without arguments). Stops at the first
// write the stream refuses and reports it.
std::expected<void, std::error_code> echo_arguments(std::span<const std::string_view> argv, std::ostream& out);

// "Failed parsing commandline arguments "<echo>"".
std::string failed_parsing_message(std::span<const std::string_view> argv);

}  // namespace orsane_commandline
