// XeSS's pass on lavapipe (validation and synchronization checks on), with the
// XeSS stand-in recording real work into the engine's command buffer: a
// barrier, a copy of the colour texture into the output and a barrier back.
// Ten frames report nothing, the next engine pass samples what the copy
// wrote, and a failed execute leaves the output where the next pass expects it.
#include <gtest/gtest.h>

#include "fake_xess.hpp"
#include "tavik_render_backend_vulkan/native_recording.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "tavik_upscaling/xess.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling::xess {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kRenderWidth = 64, kRenderHeight = 36;
constexpr std::uint32_t kOutputWidth = 128, kOutputHeight = 72;
constexpr int kFrames = 10;

std::array<std::uint8_t, 4> colour_texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 7),
          static_cast<std::uint8_t>((x + y) % 2 * 200), 255};
}

class XessGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    vendor_.install(TAVIK_FAKE_XESS_PATH, kLibraryFileName);
    auto loaded = XessLibrary::load(vendor_.loader());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    library_ = *loaded;
    auto opened = vendor_.loader().open(kLibraryFileName);
    ASSERT_TRUE(opened.has_value());
    fake_ = reinterpret_cast<testing::FakeXessStateFunction>(*(*opened)->symbol("fake_xess_state"))();
    fake_->reset();
    const auto handles = tavik_render_backend_vulkan::native::device_handles(device());
    ASSERT_TRUE(handles.has_value());
    fake_->get_device_proc_addr = handles->get_device_proc_addr;
    auto upscaler = XessUpscaler::create(library_, {handles->instance, handles->physical_device, handles->device}, 104);
    ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
    upscaler_.emplace(std::move(*upscaler));
    ASSERT_TRUE(upscaler_->init({kOutputWidth, kOutputHeight}).has_value());

    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kRenderWidth;
    desc.height = kRenderHeight;
    colour_ = texture_from_texels("Xess colour", desc, [](std::uint32_t x, std::uint32_t y) {
      const auto texel = colour_texel(x, y);
      return std::vector<std::uint8_t>(texel.begin(), texel.end());
    });
    desc.format = api::TextureFormat::D32Float;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH;
    depth_ = device().create_texture("Xess depth", desc);
    desc.format = api::TextureFormat::R16g16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    motion_vectors_ = device().create_texture("Xess motion vectors", desc);
  }
  void TearDown() override {
    upscaler_.reset();
    GpuFrameTest::TearDown();
  }

  // One frame: XeSS into a fresh output, then the engine's linear pass
  // samples that output into the read-back target.
  std::vector<std::array<std::uint8_t, 4>> frame() {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture colour = graph.import_texture(colour_);
    const rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const rg::RenderGraphTexture motion_vectors = graph.import_texture(motion_vectors_);
    const auto target = [&](const char* name, api::TextureUsage usage) {
      return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(kOutputWidth, kOutputHeight),
                                                                api::TextureFormat::R8g8b8a8Unorm, usage));
    };
    // Sampled only, so the output rests in the shader-read-only layout and
    // XeSS's general layout is a real move away from it and back.
    const rg::RenderGraphTexture output = target("Xess output", api::TextureUsage::SAMPLED);
    const rg::RenderGraphTexture sampled =
        target("Sampled Xess output", api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
    UpscaleParams params;
    params.jitter_offset = {0.25F, -0.125F};
    upscaler_->upscale(graph, colour, depth, motion_vectors, output, params);
    rg::fallback_linear_upsample(graph, shaders(), output, sampled);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&sampled, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents) return {};
    return rgba8_texels(contents->textures.at(0)->mapped_contents(), kOutputWidth, kOutputHeight,
                        api::TextureFormat::R8g8b8a8Unorm.aligned_row_pitch(kOutputWidth));
  }

  testing::VendorFolder vendor_;
  std::shared_ptr<XessLibrary> library_;
  testing::FakeXessState* fake_ = nullptr;
  std::optional<XessUpscaler> upscaler_;
  std::shared_ptr<api::Texture> colour_, depth_, motion_vectors_;
};

TEST_F(XessGpuTest, TenFramesOfVendorWorkReportNothingAndTheNextPassSamplesTheCopy) {
  fake_->record_copy = true;
  std::vector<std::array<std::uint8_t, 4>> texels;
  for (int i = 0; i < kFrames; ++i) texels = frame();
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
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(frame().empty());
  EXPECT_EQ(fake_->executions, 2);
}

}  // namespace
}  // namespace tavik_upscaling::xess
