#include <gtest/gtest.h>

#include <vector>

#include "orsane_frame/frame_helpers.hpp"

namespace orsane_frame {
namespace {

using Capabilities = tavik_render_backend_api::DeviceCapabilities;

Capabilities adapter(bool pipelines, bool inline_tracing) {
  Capabilities capabilities;
  capabilities.supports_pipeline_ray_tracing = pipelines;
  capabilities.supports_inline_ray_tracing = inline_tracing;
  return capabilities;
}

TEST(FrameHelpers, ChooseAdapter) {
  struct Case {
    std::vector<Capabilities> adapters;
    bool check;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {{adapter(false, false), adapter(true, true)}, false, 0},
      {{adapter(false, false), adapter(false, true)}, true, 1},
      {{adapter(false, false), adapter(true, false), adapter(true, true)}, true, 1},
      {{adapter(false, false), adapter(false, false)}, true, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_adapter(c.adapters, c.check), c.chosen);
}

TEST(FrameHelpers, SpawnedModelsAndCaptureNames) {
  EXPECT_EQ(check_spawned_model({7, 2}, "car"), (SpawnedModel{7, 2}));
  const auto missing = check_spawned_model({0, 2}, "Hangar Door");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed model loading Hangar Door");

  EXPECT_EQ(capture_name("ColorGradingExport", "Arri", "ACEScg"), "ColorGradingExport-LMT-Arri-ACEScg");
  EXPECT_EQ(capture_name("ColorGradingExport", std::nullopt, "Hdr10"), "ColorGradingExport-Hdr10");
}

}  // namespace
}  // namespace orsane_frame
