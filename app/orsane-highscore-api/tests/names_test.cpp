#include "orsane_highscore_api/names.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orsane_highscore_api;

TEST(NamesTest, PlatformSpellingsRoundTrip) {
  const std::pair<Platform, const char*> cases[] = {
      {Platform::Desktop, "Desktop"}, {Platform::Phone, "Phone"}, {Platform::Handheld, "Handheld"}};
  for (const auto& [platform, name] : cases) {
    EXPECT_EQ(platform_name(platform), name);
    EXPECT_EQ(parse_platform(name), platform);
  }
  EXPECT_EQ(parse_platform("handheld"), std::nullopt);
}

TEST(NamesTest, RenderingBackendSpellingsRoundTrip) {
  const std::pair<RenderingBackend, const char*> cases[] = {{RenderingBackend::Vulkan, "Vulkan"},
                                                            {RenderingBackend::Dx12, "Dx12"},
                                                            {RenderingBackend::Metal, "Metal"},
                                                            {RenderingBackend::None, "None"}};
  for (const auto& [backend, name] : cases) {
    EXPECT_EQ(rendering_backend_name(backend), name);
    EXPECT_EQ(parse_rendering_backend(name), backend);
  }
  EXPECT_EQ(parse_rendering_backend("DX12"), std::nullopt);
}

}  // namespace
