// The `tavik-scene-cook` program: cooks the default scene into a store.
//
//   tavik-scene-cook --root <dir> [--scale test|benchmark] [--threads <n>] [--tiled-ground] [--stamp <file>]
//
// Prints the world's content id; with --stamp, writes it to <file> instead,
// once the cook has succeeded (the build's record that the store holds the
// scene). The scale is "test" unless told; the benchmark scale prints its
// progress (objects done of total) and, at the end, its report (objects and
// bytes per kind, the scene's counts, the largest mesh and texture) on the
// error stream. --threads bounds the threads the cook makes objects on
// (default: every core). --tiled-ground has the benchmark scale store the
// ground's colour tiled, drawn page by page by the terrain (default: stored
// whole).
// Exit status: 0 done, 1 the store refused or failed, 2 a
// usage error.
#include <charconv>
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

using tavik_scene_cook::CookOptions;
using tavik_scene_cook::SceneScale;

constexpr std::string_view kUsage =
    "usage: tavik-scene-cook --root <dir> [--scale test|benchmark] [--threads <n>] [--tiled-ground] "
    "[--stamp <file>]\n";

int usage(std::string_view problem) {
  std::cerr << "tavik-scene-cook: " << problem << "\n" << kUsage;
  return tavik_cook::kExitUsage;
}

void print_report(const tavik_scene_cook::CookReport& report) {
  std::cerr << "tavik-scene-cook: report\n";
  for (std::size_t kind = 0; kind < tavik_scene_cook::kObjectKindCount; ++kind) {
    std::cerr << "  " << tavik_scene_cook::object_kind_name(static_cast<tavik_scene_cook::ObjectKind>(kind)) << ": "
              << report.kinds[kind].objects << " objects, " << report.kinds[kind].bytes << " bytes\n";
  }
  for (const auto& [name, count] : report.counts) std::cerr << "  " << name << ": " << count << "\n";
  std::cerr << "  largest mesh: " << report.largest_mesh << " (" << report.largest_mesh_bytes << " bytes)\n"
            << "  largest texture: " << report.largest_texture << " (" << report.largest_texture_bytes << " bytes)\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> stamp;
  CookOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--tiled-ground") {
      options.tiled_ground = true;
      continue;
    }
    if (argument != "--root" && argument != "--stamp" && argument != "--scale" && argument != "--threads") {
      return usage("unknown argument `" + argument + "`");
    }
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) return usage(argument + " needs a value");
    const std::string& value = arguments[++i];
    if (argument == "--scale") {
      if (value != "test" && value != "benchmark") return usage("--scale is test or benchmark, not `" + value + "`");
      options.scale = value == "test" ? SceneScale::Test : SceneScale::Benchmark;
    } else if (argument == "--threads") {
      std::uint32_t threads = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
      if (error != std::errc() || end != value.data() + value.size() || threads == 0 || threads > 1024) {
        return usage("--threads is a count from 1 to 1024, not `" + value + "`");
      }
      options.threads = threads;
    } else {
      (argument == "--root" ? root : stamp) = value;
    }
  }
  if (!root) return usage("--root is missing");

  auto store = tavik_cook::CookedStore::open(*root, tavik_cook::CookedStore::Mode::OpenOrCreate);
  if (!store) {
    std::cerr << "tavik-scene-cook: " << store.error().message << "\n";
    return tavik_cook::kExitFailure;
  }
  options.progress = [](std::size_t done, std::size_t total) {
    // About twenty lines over the whole cook.
    if (done == total || done % std::max<std::size_t>(1, total / 20) == 0) {
      std::cerr << "tavik-scene-cook: " << done << " of " << total << " objects\n";
    }
  };
  auto cooked = tavik_scene_cook::cook_scene(*store, options);
  if (!cooked) {
    std::cerr << "tavik-scene-cook: " << cooked.error().message << "\n";
    return tavik_cook::kExitFailure;
  }
  if (options.scale == SceneScale::Benchmark) print_report(cooked->report);
  const std::string world = cooked->scene.world.text();
  // The build's cook writes the id to its stamp only: its output is the progress.
  if (!stamp) std::cout << world << "\n";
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
