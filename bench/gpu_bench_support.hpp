#pragma once
// What the GPU benchmarks share: the first Vulkan device (lavapipe on CI
// machines) with a Mesa shader cache of the run's own, and the engine's cooked
// shader database of the build tree the program was built in. A device is made
// with GPU-scope timing as the program ships it (every scope timed with a
// timestamp pair) or with it off; benchmarks report both, since on lavapipe the
// timestamps can cost more than the work they surround.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tavik_render_backend_api/shader_logging.hpp"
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

enum class ScopeTiming : int { Off = 0, Shipped = 1 };

inline const char* scope_timing_label(ScopeTiming timing) {
  return timing == ScopeTiming::Shipped ? "GPU-scope timing as shipped" : "GPU-scope timing off";
}

// The devices of a new instance; they read the timing setting once, when made.
inline std::vector<std::shared_ptr<tavik_render_backend_api::Device>> create_devices(const char* application_name,
                                                                                     ScopeTiming timing) {
  const std::filesystem::path cache = std::filesystem::current_path() / "mesa-shader-cache";
  std::filesystem::create_directories(cache);
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
  namespace logging = tavik_render_backend_api::shader_logging;
  const logging::GpuLogInfo shipped = logging::kShaderLogging.get();
  logging::GpuLogInfo info = shipped;
  if (timing == ScopeTiming::Off) info.enable_timestamps = false;
  logging::kShaderLogging.set(info);
  auto devices = tavik_render_backend_vulkan::create_instance(application_name, {0, 1, 0}, {},
                                                              tavik_render_backend_vulkan::PresentPlatform::None);
  logging::kShaderLogging.set(shipped);
  return devices;
}

// Made once per process and timing; null without a Vulkan device or a cooked database.
inline Gpu* gpu(const char* application_name, ScopeTiming timing = ScopeTiming::Shipped) {
  const auto make = [application_name](ScopeTiming made_with) -> Gpu* {
    auto* g = new Gpu{create_devices(application_name, made_with), {}};
    if (g->devices.empty()) return nullptr;
    auto opened = tavik_shader_database::open_local_shader_database(shader_store(), g->devices[0]);
    if (!opened) return nullptr;
    g->database = std::move(*opened);
    return g;
  };
  if (timing == ScopeTiming::Off) {
    static Gpu* const off = make(ScopeTiming::Off);
    return off;
  }
  static Gpu* const shipped = make(ScopeTiming::Shipped);
  return shipped;
}

}  // namespace tavik_bench
