#pragma once
// python3 as the independent reader of the tests: the script goes with -c and
// its arguments as an argument vector, never through a shell.

#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"

namespace toggles_test {

struct PythonResult {
  int exit_code = -1;
  std::string output;
};

inline PythonResult run_python(const std::string& script, const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv = {tavik_foundation::testing::kPython3, "-c", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // UTF-8 argv and stdout whatever the locale.
  const auto result = tavik_foundation::testing::run_process(argv, {.environment = {{"PYTHONUTF8", "1"}}});
  return {result.exit_code, result.standard_output};
}

}  // namespace toggles_test
