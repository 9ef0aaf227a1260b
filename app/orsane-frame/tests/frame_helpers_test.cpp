#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "orsane_frame/frame_helpers.hpp"

namespace orsane_frame {
namespace {

using Capabilities = tavik_render_backend_api::DeviceCapabilities;

Capabilities adapter(bool pipelines, bool inline_tracing, std::uint64_t memory = 0) {
  Capabilities capabilities;
  capabilities.supports_pipeline_ray_tracing = pipelines;
  capabilities.supports_inline_ray_tracing = inline_tracing;
  capabilities.total_dedicated_vram = memory;
  return capabilities;
}

TEST(FrameHelpers, ChooseAdapterTakesTheMostMemoryAmongTheQualifyingAdapters) {
  // A machine with two ray-tracing cards, a card without ray tracing that has
  // the most memory, and the CPU driver (inline ray tracing only).
  const std::vector<Capabilities> machine{adapter(true, true, 12), adapter(true, true, 24), adapter(false, false, 32),
                                          adapter(false, true, 0), adapter(true, false, 24)};
  struct Case {
    std::vector<Capabilities> adapters;
    bool check;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {machine, true, 4},   // the later adapter wins a tie on memory
      {machine, false, 2},  // without the check, memory alone decides
      {{adapter(false, false, 8), adapter(false, true, 1)}, true, 1},
      {{adapter(false, false, 8), adapter(false, false, 16)}, false, 1},
      {{adapter(false, false, 8), adapter(false, false, 16)}, true, std::nullopt},
      {{adapter(true, true, 16), adapter(false, false, 16)}, true, 0},
      {{}, false, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(choose_adapter(cases[i].adapters, cases[i].check), cases[i].chosen) << "case " << i;
  }
}

TEST(FrameHelpers, SpawnedModels) {
  EXPECT_EQ(check_spawned_model(std::optional<int>(7), "car"), 7);
  const auto missing = check_spawned_model(std::optional<int>(), "Hangar Door");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed model loading Hangar Door");
}

}  // namespace
}  // namespace orsane_frame
