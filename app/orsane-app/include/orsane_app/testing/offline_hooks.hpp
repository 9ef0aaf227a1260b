#pragma once
// Benchmark hooks for tests: their runs are stored in a folder of the test's
// own and never submitted.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orsane_app/benchmark_hooks.hpp"

namespace orsane_app::testing {

inline std::expected<std::unique_ptr<BenchmarkHooks>, std::string> offline_hooks(BenchmarkHooksDesc desc,
                                                                                 const std::filesystem::path& runs) {
  auto storage = std::make_shared<orsane_benchmark_run::RunStorage>(runs);
  storage->set_offline(true);
  desc.storage = std::move(storage);
  return BenchmarkHooks::create(std::move(desc));
}

}  // namespace orsane_app::testing
