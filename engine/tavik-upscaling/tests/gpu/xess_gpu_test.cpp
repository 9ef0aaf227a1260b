// XeSS's pass on lavapipe (validation and synchronization checks on), with the
// XeSS stand-in recording real work into the engine's command buffer: a
// barrier, a copy of the colour texture into the output and a barrier back.
// Ten frames report nothing, the next engine pass samples what the copy
// wrote, and a failed execute leaves the output where the next pass expects it.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_xess.hpp"
#include "tavik_render_backend_vulkan/native_recording.hpp"
#include "tavik_upscaling/xess.hpp"
#include "vendor_gpu_fixture.hpp"

namespace tavik_upscaling::xess {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using namespace tavik_upscaling::testing;

constexpr int kFrames = 10;

class XessGpuTest : public VendorGpuTest {
 protected:
  void SetUp() override {
    VendorGpuTest::SetUp();
    vendor_.install(TAVIK_FAKE_XESS_PATH, kLibraryFileName);
    auto loaded = XessLibrary::load(vendor_.loader());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    library_ = *loaded;
    fake_ = &vendor_.fake_state<FakeXessState>(kLibraryFileName, "fake_xess_state");
    fake_->reset();
    const auto handles = tavik_render_backend_vulkan::native::device_handles(device());
    ASSERT_TRUE(handles.has_value());
    fake_->get_device_proc_addr = handles->get_device_proc_addr;
    auto upscaler = XessUpscaler::create(library_, {handles->instance, handles->physical_device, handles->device}, 104);
    ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
    upscaler_.emplace(std::move(*upscaler));
    ASSERT_TRUE(upscaler_->init({kOutputWidth, kOutputHeight}).has_value());
  }
  void TearDown() override {
    upscaler_.reset();
    VendorGpuTest::TearDown();
  }

  // Sampled only, so the output rests in the shader-read-only layout and
  // XeSS's general layout is a real move away from it and back.
  std::vector<std::array<std::uint8_t, 4>> xess_frame() {
    UpscaleParams params;
    params.jitter_offset = {0.25F, -0.125F};
    return frame(
        [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& depth,
            const rg::RenderGraphTexture& motion_vectors, const rg::RenderGraphTexture& output) {
          upscaler_->upscale(graph, colour, depth, motion_vectors, output, params);
        },
        api::TextureUsage::SAMPLED);
  }

  std::shared_ptr<XessLibrary> library_;
  FakeXessState* fake_ = nullptr;
  std::optional<XessUpscaler> upscaler_;
};

TEST_F(XessGpuTest, TenFramesOfVendorWorkReportNothingAndTheNextPassSamplesTheCopy) {
  fake_->record_copy = true;
  std::vector<std::array<std::uint8_t, 4>> texels;
  for (int i = 0; i < kFrames; ++i) texels = xess_frame();
  EXPECT_EQ(fake_->executions, kFrames);
  ASSERT_EQ(texels.size(), std::size_t{kOutputWidth} * kOutputHeight);
  std::size_t misses = 0;
  for (std::uint32_t y = 0; y < kRenderHeight; ++y) {
    for (std::uint32_t x = 0; x < kRenderWidth; ++x) {
      if (texels[std::size_t{y} * kOutputWidth + x] != colour_texel(x, y)) ++misses;
    }
  }
  EXPECT_EQ(misses, 0U);
  // The execute parameters name this frame's images: the colour texture's size as the input.
  std::uint32_t input[2];
  std::memcpy(input, fake_->execute_params.data() + 304, sizeof input);
  EXPECT_EQ(input[0], kRenderWidth);
  EXPECT_EQ(input[1], kRenderHeight);
}

TEST_F(XessGpuTest, AFailedExecuteLeavesTheOutputInTheLayoutTheNextPassExpects) {
  fake_->execute_code = -4;
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(xess_frame().empty());
  EXPECT_EQ(fake_->executions, 2);
}

}  // namespace
}  // namespace tavik_upscaling::xess
