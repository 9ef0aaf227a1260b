#pragma once
// What the whole-program GPU tests share to run the program headless: its
// environment under the validation layer, and the failure text of a run
// that did not end with success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tavik_foundation/testing/subprocess.hpp"

namespace orsane_program::testing {

// A run with its own home, data folder and Mesa shader cache, no display,
// under the validation layer and its synchronization checks; leaks are not
// reported (the driver's own are not the program's).
inline std::map<std::string, std::optional<std::string>> validated_headless_environment(
    const std::filesystem::path& home, const std::filesystem::path& data, const std::filesystem::path& shader_cache) {
  return {{"XDG_DATA_HOME", data.string()},
          {"XDG_RUNTIME_DIR", home.string()},
          {"HOME", home.string()},
          {"DISPLAY", std::nullopt},
          {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
          {"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
          {"MESA_SHADER_CACHE_DIR", shader_cache.string()},
          {"LANG", "C.UTF-8"},
          {"LSAN_OPTIONS", "detect_leaks=0"}};
}

// Success when the program started and exited 0; else its signal, its
// standard error and the last `tail` characters of its standard output.
inline ::testing::AssertionResult ran_to_success(const tavik_foundation::testing::ProcessResult& ran,
                                                 std::size_t tail = 4000) {
  if (!ran.started) return ::testing::AssertionFailure() << ran.start_error;
  if (ran.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << ran.exit_code << ", signal " << ran.signal << "\n"
                                       << ran.standard_error
                                       << ran.standard_output.substr(ran.standard_output.size() -
                                                                     std::min(ran.standard_output.size(), tail));
}

}  // namespace orsane_program::testing
