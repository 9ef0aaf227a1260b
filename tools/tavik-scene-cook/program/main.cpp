// The `tavik-scene-cook` program: cooks the default scene into a store.
//
//   tavik-scene-cook --root <dir> [--stamp <file>]
//
// Prints the world's content id. With --stamp, writes that id to <file> once
// the cook has succeeded (the build's record that the store holds the scene).
// Exit status: 0 done, 1 the store refused or failed, 2 a usage error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_cook/cli.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace {

constexpr std::string_view kUsage = "usage: tavik-scene-cook --root <dir> [--stamp <file>]\n";

int usage(std::string_view problem) {
  std::cerr << "tavik-scene-cook: " << problem << "\n" << kUsage;
  return tavik_cook::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> stamp;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument != "--root" && argument != "--stamp") return usage("unknown argument `" + argument + "`");
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) return usage(argument + " needs a value");
    (argument == "--root" ? root : stamp) = arguments[++i];
  }
  if (!root) return usage("--root is missing");

  auto store = tavik_cook::CookedStore::open(*root, tavik_cook::CookedStore::Mode::OpenOrCreate);
  if (!store) {
    std::cerr << "tavik-scene-cook: " << store.error().message << "\n";
    return tavik_cook::kExitFailure;
  }
  auto scene = tavik_scene_cook::cook_default_scene(*store);
  if (!scene) {
    std::cerr << "tavik-scene-cook: " << scene.error().message << "\n";
    return tavik_cook::kExitFailure;
  }
  const std::string world = scene->world.text();
  std::cout << world << "\n";
  if (stamp) {
    std::error_code ignored;
    std::filesystem::create_directories(stamp->parent_path(), ignored);
    std::ofstream out(*stamp, std::ios::trunc);
    out << world << "\n";
    if (!out) {
      std::cerr << "tavik-scene-cook: could not write " << stamp->string() << "\n";
      return tavik_cook::kExitFailure;
    }
  }
  return 0;
}
