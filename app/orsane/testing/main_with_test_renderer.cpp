// The orsane program of the tests: the program itself plus the test scene
// renderer for benchmark kind 0.
#include <string_view>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_program/testing/test_renderer.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  extensions.register_renderers = orsane_program::testing::register_test_renderer;
  return orsane_app::run_program(arguments, std::move(extensions));
}
