// The `tavik-shader-cook` program: the command line of tavik_shader_cook/cli.hpp.

#include <iostream>
#include <string>
#include <vector>

#include "tavik_shader_cook/cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return tavik_shader_cook::run_cli(arguments, std::cerr);
}
