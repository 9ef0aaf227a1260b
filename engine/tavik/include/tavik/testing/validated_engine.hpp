#pragma once
// For GPU tests of libraries above the engine: an engine created the way the
// program creates it (the default services), with the distribution's
// validation layer and its synchronization checks, its log file, and the
// cooked shader database of the build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/tavik.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"

namespace tavik::test_support {

// A per-user directory of this process's own, made under the temporary folder
// on first use (named by `prefix`) and removed when the process ends. ctest
// runs a program's tests side by side, each in a process of its own: each then
// writes, and reads the errors of, a log file no other test appends to.
inline const std::filesystem::path& process_home(std::string_view prefix) {
  static const tavik_foundation::testing::TempDir folder(prefix);
  return folder.path();
}

// Logging and telemetry are set up by the first engine of the process, so
// every test of one program sees the same per-user directory `home`.
inline std::optional<Tavik> create_validated_engine(const char* app_name, const std::filesystem::path& home,
                                                    std::optional<tavik_render_loop::PresentPlatform> platform) {
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  const std::filesystem::path cache = tavik_foundation::testing::shader_cache_dir();
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
  TavikCreateDesc desc;
  // The layer is loaded through the environment: the engine's own request
  // insists on a newer layer than the distribution's.
  desc.enable_validation = false;
  desc.enable_debug_util = true;
  desc.render_backends = {RenderBackend::Vulkan};
  desc.present_platform_override = platform;
  auto made = Tavik::create(app_name, desc, default_services({}, {app_name}));
  if (!made) return std::nullopt;
  return std::move(*made);
}

// The engine's log file (logging goes to the per-user data directory).
inline std::filesystem::path log_file(const char* app_name) {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Vandrel" / "Tavik" / ".logs" /
         tavik_logging::log_file_name(app_name);
}

// Error records logged after `from` (a byte offset into the log file), less the
// object lists the validation messages end with and the lines `left_out` takes.
inline std::vector<std::string> logged_errors(const char* app_name, std::uintmax_t from,
                                              const std::function<bool(const std::string&)>& left_out = {}) {
  std::ifstream in(log_file(app_name));
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> errors;
  for (std::string line; std::getline(in, line);) {
    if (line.find("ERROR") == std::string::npos || line.find("] - ") != std::string::npos) continue;
    if (!left_out || !left_out(line)) errors.push_back(line);
  }
  return errors;
}

inline std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase> open_shaders(
    const std::shared_ptr<tavik_render_backend_api::Device>& device) {
  auto opened = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, device,
                                                                  tavik_shader_database::kLocalShaderDatabaseTimeLimit,
                                                                  tavik_shader_database::PipelineCreation::OnFirstUse);
  EXPECT_TRUE(opened) << opened.error().message;
  if (!opened) return nullptr;
  // The database reads from the store that opened it; both live as long as the pointer.
  auto owner = std::make_shared<tavik_shader_database::LocalShaderDatabase>(std::move(*opened));
  return std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase>(owner, owner->database.get());
}

}  // namespace tavik::test_support
