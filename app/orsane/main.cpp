// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_ui/program_screens.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  extensions.screens = [] { return orsane_ui::program_screens(orsane_ui::kRestrictedStartMenu); };
  return orsane_app::run_program(arguments, std::move(extensions));
}
