#pragma once
// For the vendor passes on lavapipe: the render-size colour (a known pattern),
// depth and motion-vector textures, a vendor folder of the test's own, and a
// frame that runs one vendor pass into a fresh output and then the engine's
// linear pass sampling that output into the read-back target.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling::testing {

namespace gpu_api = tavik_render_backend_api;
namespace gpu_rg = tavik_render_graph;

inline constexpr std::uint32_t kRenderWidth = 64, kRenderHeight = 36;
inline constexpr std::uint32_t kOutputWidth = 128, kOutputHeight = 72;

inline std::array<std::uint8_t, 4> colour_texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 7),
          static_cast<std::uint8_t>((x + y) % 2 * 200), 255};
}

class VendorGpuTest : public gpu_rg::gpu_testing::GpuFrameTest {
 protected:
  // The vendor pass: colour, depth, motion vectors, output.
  using VendorPass =
      std::function<void(gpu_rg::RenderGraph&, const gpu_rg::RenderGraphTexture&, const gpu_rg::RenderGraphTexture&,
                         const gpu_rg::RenderGraphTexture&, const gpu_rg::RenderGraphTexture&)>;

  void SetUp() override {
    GpuFrameTest::SetUp();
    gpu_api::TextureCreateDesc desc;
    desc.format = gpu_api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = gpu_api::TextureUsage::SAMPLED;
    desc.width = kRenderWidth;
    desc.height = kRenderHeight;
    colour_ = texture_from_texels("Vendor colour", desc, [](std::uint32_t x, std::uint32_t y) {
      const auto texel = colour_texel(x, y);
      return std::vector<std::uint8_t>(texel.begin(), texel.end());
    });
    desc.format = gpu_api::TextureFormat::D32Float;
    desc.usage = gpu_api::TextureUsage::SAMPLED | gpu_api::TextureUsage::DEPTH;
    depth_ = device().create_texture("Vendor depth", desc);
    desc.format = gpu_api::TextureFormat::R16g16Sfloat;
    desc.usage = gpu_api::TextureUsage::SAMPLED;
    motion_vectors_ = device().create_texture("Vendor motion vectors", desc);
  }

  // One frame into an output of `output_usage`; the texels the next pass sampled.
  std::vector<std::array<std::uint8_t, 4>> frame(const VendorPass& pass, gpu_api::TextureUsage output_usage) {
    gpu_rg::RenderGraph graph = new_graph();
    const gpu_rg::RenderGraphTexture colour = graph.import_texture(colour_);
    const gpu_rg::RenderGraphTexture depth = graph.import_texture(depth_);
    const gpu_rg::RenderGraphTexture motion_vectors = graph.import_texture(motion_vectors_);
    const auto target = [&](const char* name, gpu_api::TextureUsage usage) {
      return graph.create_texture(name,
                                  gpu_rg::TextureDesc::create(gpu_rg::TextureDimension::d2(kOutputWidth, kOutputHeight),
                                                              gpu_api::TextureFormat::R8g8b8a8Unorm, usage));
    };
    const gpu_rg::RenderGraphTexture output = target("Vendor output", output_usage);
    const gpu_rg::RenderGraphTexture sampled =
        target("Sampled vendor output", gpu_api::TextureUsage::STORAGE | gpu_api::TextureUsage::SAMPLED);
    pass(graph, colour, depth, motion_vectors, output);
    gpu_rg::fallback_linear_upsample(graph, shaders(), output, sampled);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&sampled, 1));
    const auto contents = run_and_read_back(gpu_rg::compile(std::move(graph)), readback);
    if (!contents) return {};
    return rgba8_texels(contents->textures.at(0)->mapped_contents(), kOutputWidth, kOutputHeight,
                        gpu_api::TextureFormat::R8g8b8a8Unorm.aligned_row_pitch(kOutputWidth));
  }

  VendorFolder vendor_;
  std::shared_ptr<gpu_api::Texture> colour_, depth_, motion_vectors_;
};

}  // namespace tavik_upscaling::testing
