// NSS's pass on lavapipe (validation and synchronization checks on), with the
// SDK stand-in recording a barrier, a copy of the colour texture into the
// output and a barrier back on the engine's command buffer: ten frames report
// nothing and the next engine pass samples what the copy wrote.
#include <gtest/gtest.h>

#include "fake_sdk.hpp"
#include "tavik_render_backend_vulkan/native_recording.hpp"
#include "tavik_upscaling/arm_ng.hpp"
#include "vendor_gpu_fixture.hpp"

namespace tavik_upscaling::arm_ng {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using namespace tavik_upscaling::testing;

constexpr int kFrames = 10;

TEST_F(VendorGpuTest, TenFramesOfNssReportNothingAndTheNextPassSamplesTheCopy) {
  vendor_.install(TAVIK_FAKE_FFX_SDK_PATH, kLibraryFileName);
  FakeSdkState& fake = vendor_.fake_state<FakeSdkState>(kLibraryFileName, "fake_sdk_state");
  fake.reset();
  fake.record_copy = true;
  auto library = NgLibrary::create(vendor_.loader());
  ASSERT_TRUE(library.has_value()) << library.error();
  const auto handles = tavik_render_backend_vulkan::native::device_handles(device());
  ASSERT_TRUE(handles.has_value());
  NssDevice nss_device;
  nss_device.neural_graphics = {true, true, true};
  nss_device.handles = {{3, nullptr},
                        handles->device,
                        handles->physical_device,
                        handles->instance,
                        handles->get_device_proc_addr,
                        handles->get_instance_proc_addr};
  NssUpscaler nss(*library, nss_device, 0);
  ASSERT_TRUE(nss.build_context({kOutputWidth, kOutputHeight}).has_value());
  std::vector<std::array<std::uint8_t, 4>> texels;
  for (int i = 0; i < kFrames; ++i) {
    // Sampled only: the output rests shader-read-only, so NSS's move to the
    // general layout and the mirror back are real layout changes.
    texels = frame(
        [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& depth,
            const rg::RenderGraphTexture& motion_vectors,
            const rg::RenderGraphTexture& output) { nss.upscale(graph, colour, depth, motion_vectors, output, {}); },
        api::TextureUsage::SAMPLED);
  }
  EXPECT_EQ(fake.dispatches, kFrames);
  ASSERT_EQ(texels.size(), std::size_t{kOutputWidth} * kOutputHeight);
  std::size_t misses = 0;
  for (std::uint32_t y = 0; y < kRenderHeight; ++y) {
    for (std::uint32_t x = 0; x < kRenderWidth; ++x) {
      if (texels[std::size_t{y} * kOutputWidth + x] != colour_texel(x, y)) ++misses;
    }
  }
  EXPECT_EQ(misses, 0U);
  // The records carry the states of the resting layouts: the colour texture's shader-read-only (24).
  std::uint32_t colour_state = 0;
  std::memcpy(&colour_state, fake.last_dispatch.data() + 24 + 48, sizeof colour_state);
  EXPECT_EQ(colour_state, 24U);
}

}  // namespace
}  // namespace tavik_upscaling::arm_ng
