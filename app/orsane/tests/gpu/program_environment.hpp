#pragma once
// The environment the program tests start a windowed program with: the test's
// X server and home, the tests' Mesa shader cache, and the validation layer
// with its synchronization checks.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tavik_foundation/testing/shader_cache.hpp"

namespace orsane_program::testing {

inline std::map<std::string, std::optional<std::string>> windowed_program_environment(
    const std::string& display, const std::filesystem::path& home_path) {
  const std::string home = home_path.string();
  return {{"DISPLAY", display},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_RUNTIME_DIR", home},
          {"MESA_SHADER_CACHE_DIR", tavik_foundation::testing::shader_cache_dir().string()},
          {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
          {"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
          {"LANG", "C.UTF-8"},
          // The validation layer and the display libraries leave state behind
          // that the leak checker of the sanitizer builds can only report
          // against unknown modules.
          {"LSAN_OPTIONS", "detect_leaks=0"}};
}

}  // namespace orsane_program::testing
