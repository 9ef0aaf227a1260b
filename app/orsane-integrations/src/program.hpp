#pragma once
// Runs a desktop helper program with an argument vector (never a shell),
// looked up in PATH, and collects what it writes on standard output.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orsane_integrations {

struct ProgramResult {
  int exit_code = -1;  // -1 when a signal ended it
  std::string output;  // at most `kMaxProgramOutput` bytes; the rest is read and dropped
};

inline constexpr std::size_t kMaxProgramOutput = 64 * 1024;

// Waits for the program to end, or kills it after `time_limit` when one is
// given. Errors: it could not be started, or it ran out of time.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::optional<std::chrono::milliseconds> time_limit);

}  // namespace orsane_integrations
