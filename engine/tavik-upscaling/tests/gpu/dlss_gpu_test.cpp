// DLSS on lavapipe (validation and synchronization checks on) through the NGX
// stand-in: the feature is created on a command buffer of the device's main
// queue, which is submitted and waited for, and each frame's evaluation runs
// on the frame's command buffer between its barriers and mirrors, failed or not.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_ngx.hpp"
#include "tavik_render_backend_vulkan/native_recording.hpp"
#include "tavik_upscaling/dlss.hpp"
#include "vendor_gpu_fixture.hpp"

namespace tavik_upscaling::dlss {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using namespace tavik_upscaling::testing;

class DlssGpuTest : public VendorGpuTest {
 protected:
  void SetUp() override {
    VendorGpuTest::SetUp();
    vendor_.install(TAVIK_FAKE_NGX_PATH, kLibraryFileName);
    auto loaded = NgxLibrary::load(vendor_.loader());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    fake_ = &vendor_.fake_state<FakeNgxState>(kLibraryFileName, "fake_ngx_state");
    fake_->reset();
    const DlssDevice dlss_device{
        tavik_render_backend_api_types::Vendor::named(tavik_render_backend_api_types::Vendor::Kind::Nvidia),
        tavik_render_backend_vulkan::native::device_handles(device())};
    ASSERT_TRUE(dlss_device.vulkan.has_value());
    auto system = NgxSystem::create(*loaded, dlss_device, vendor_.folder());
    ASSERT_TRUE(system.has_value()) << system.error();
    upscaler_.emplace(*system, 2, 0);
  }
  void TearDown() override {
    upscaler_.reset();
    VendorGpuTest::TearDown();
  }

  std::optional<DlssUpscaler> upscaler_;
  FakeNgxState* fake_ = nullptr;
};

TEST_F(DlssGpuTest, TheFeatureIsCreatedOnTheMainQueueAndEachFrameEvaluatesBetweenItsBarriers) {
  VulkanCreationQueue queue(device());
  ASSERT_TRUE(upscaler_->init({kOutputWidth, kOutputHeight}, queue).has_value());
  EXPECT_NE(fake_->created_command_buffer, 0U);
  for (const std::uint32_t result : {1U, FakeNgxState::kFail, 1U}) {
    fake_->evaluate_result = result;
    const auto texels = frame(
        [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& depth,
            const rg::RenderGraphTexture& motion_vectors, const rg::RenderGraphTexture& output) {
          upscaler_->upscale(graph, colour, depth, motion_vectors, output, {});
        },
        api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
    EXPECT_FALSE(texels.empty());
  }
  EXPECT_EQ(std::ranges::count(fake_->calls, "EvaluateFeature_C"), 3);
  EXPECT_NE(fake_->evaluated_command_buffer, 0U);
  EXPECT_NE(fake_->evaluated_command_buffer, fake_->created_command_buffer);
}

TEST_F(DlssGpuTest, AnOutputWithoutStorageUsageStopsTheProgram) {
  VulkanCreationQueue queue(device());
  ASSERT_TRUE(upscaler_->init({kOutputWidth, kOutputHeight}, queue).has_value());
  EXPECT_DEATH(
      frame(
          [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& depth,
              const rg::RenderGraphTexture& motion_vectors, const rg::RenderGraphTexture& output) {
            upscaler_->upscale(graph, colour, depth, motion_vectors, output, {});
          },
          api::TextureUsage::SAMPLED),
      "assertion failed: texture.desc.usage.contains\\(TextureUsage::STORAGE\\)");
}

}  // namespace
}  // namespace tavik_upscaling::dlss
