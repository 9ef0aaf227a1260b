// The benchmark scale of the default scene cooked into a fresh store on one
// thread and on 32: the ratio of the two times is the cook's parallel
// speed-up. Each run also states the store's bytes per million distinct
// level-0 triangles and the meshes' compression: their unpacked vertex and
// index bytes over the bytes their records take in the store.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavik_cook/cooked_store.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace {

std::uint64_t directory_bytes(const std::filesystem::path& root) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() == "data.mdb") total += entry.file_size();
  }
  return total;
}

std::uint64_t count(const tavik_scene_cook::CookReport& report, std::string_view name) {
  for (const auto& [key, value] : report.counts) {
    if (key == name) return value;
  }
  return 0;
}

void BM_BenchmarkSceneCook(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-scene-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = pattern;
  tavik_scene_cook::CookOptions options;
  options.scale = tavik_scene_cook::SceneScale::Benchmark;
  options.threads = static_cast<std::uint32_t>(state.range(0));
  tavik_scene_cook::CookReport report;
  std::uint64_t store_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir / "cooked_data");
    auto store = tavik_cook::CookedStore::open(dir, tavik_cook::CookedStore::Mode::OpenOrCreate);
    state.ResumeTiming();
    if (!store) {
      state.SkipWithError(store.error().message.c_str());
      break;
    }
    auto cooked = tavik_scene_cook::cook_scene(*store, options);
    if (!cooked) {
      state.SkipWithError(cooked.error().message.c_str());
      break;
    }
    report = std::move(cooked->report);
    state.PauseTiming();
    store_bytes = directory_bytes(dir);
    state.ResumeTiming();
  }
  const double triangles = static_cast<double>(count(report, "distinct triangles at level 0"));
  const auto& meshes = report.kinds[static_cast<std::size_t>(tavik_scene_cook::ObjectKind::Mesh)];
  if (triangles > 0 && meshes.bytes > 0) {
    state.counters["store_MB_per_Mtriangle"] = static_cast<double>(store_bytes) / 1e6 / (triangles / 1e6);
    state.counters["mesh_compression"] =
        static_cast<double>(count(report, "mesh vertex and index bytes, unpacked")) / static_cast<double>(meshes.bytes);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BenchmarkSceneCook)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
