#pragma once
// What the GPU benchmarks share: the first Vulkan device (lavapipe on CI
// machines) with a Mesa shader cache of the run's own, and the engine's cooked
// shader database of the build tree the program was built in.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

namespace tavik_bench {

struct Gpu {
  std::vector<std::shared_ptr<tavik_render_backend_api::Device>> devices;
  tavik_shader_database::LocalShaderDatabase database;
};

// The cooked store of the build tree this program was built in, unless
// TAVIK_SHADER_STORE names another.
inline std::filesystem::path shader_store() {
  if (const char* store = std::getenv("TAVIK_SHADER_STORE")) return store;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "cooked";
}

// Made once per process; null without a Vulkan device or a cooked database.
inline Gpu* gpu(const char* application_name) {
  static Gpu* const instance = [application_name] {
    const std::filesystem::path cache = std::filesystem::current_path() / "mesa-shader-cache";
    std::filesystem::create_directories(cache);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
    auto* g = new Gpu{tavik_render_backend_vulkan::create_instance(application_name, {0, 1, 0}, {},
                                                                   tavik_render_backend_vulkan::PresentPlatform::None),
                      {}};
    if (g->devices.empty()) return static_cast<Gpu*>(nullptr);
    auto opened = tavik_shader_database::open_local_shader_database(shader_store(), g->devices[0]);
    if (!opened) return static_cast<Gpu*>(nullptr);
    g->database = std::move(*opened);
    return g;
  }();
  return instance;
}

}  // namespace tavik_bench
