// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <vector>

#include "orsane_app/program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  return orsane_app::run_program(arguments);
}
