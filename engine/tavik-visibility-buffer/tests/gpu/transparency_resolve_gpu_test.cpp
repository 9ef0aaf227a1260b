// The transparency composite on lavapipe (validation and synchronization
// checks on): two overlapping transparent quads accumulated as the transparent
// passes leave them (weighted premultiplied colour and weight, product of
// 1 - alpha, in half floats), resolved by "Apply transparency" onto a lit
// image holding an opaque quad over a background. Every texel must be within
// 1/255 of the same blend done on the CPU; the height of 90 is no multiple of
// the 8-texel groups, so the last rows need the rounded-up dispatch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <glm/gtc/packing.hpp>
#include <glm/vec3.hpp>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;

struct Quad {
  std::uint32_t x0, y0, x1, y1;
  glm::vec3 colour;
  float alpha;
  float weight;  // the depth weight the transparent pass gave the layer

  bool covers(std::uint32_t x, std::uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The opaque quad reaches the bottom row, which only a rounded-up dispatch resolves.
constexpr Quad kOpaque{20, 10, 120, 90, {0.8F, 0.1F, 0.1F}, 1.0F, 1.0F};
constexpr glm::vec3 kBackground{0.1F, 0.2F, 0.3F};
// Distinct weights: a resolve that forgot to divide by the weight sum is off where they overlap.
constexpr std::array<Quad, 2> kTransparent{Quad{30, 20, 100, 70, {0.1F, 0.9F, 0.2F}, 0.5F, 1.0F},
                                           Quad{70, 40, 150, 90, {0.2F, 0.3F, 1.0F}, 0.25F, 3.0F}};

glm::vec3 lit(std::uint32_t x, std::uint32_t y) { return kOpaque.covers(x, y) ? kOpaque.colour : kBackground; }

struct Accumulated {
  glm::vec3 sum{0.0F};
  float weight = 0.0F;
  float revealed = 1.0F;
};

Accumulated accumulate(std::uint32_t x, std::uint32_t y) {
  Accumulated a;
  for (const Quad& q : kTransparent) {
    if (!q.covers(x, y)) continue;
    a.sum += q.colour * q.alpha * q.weight;
    a.weight += q.alpha * q.weight;
    a.revealed *= 1.0F - q.alpha;
  }
  return a;
}

// The layers' weighted mean colour over the lit image, by the revealed share.
glm::vec3 blend(std::uint32_t x, std::uint32_t y) {
  const Accumulated a = accumulate(x, y);
  if (a.weight == 0.0F) return lit(x, y);
  return a.sum / a.weight * (1.0F - a.revealed) + lit(x, y) * a.revealed;
}

std::vector<std::uint8_t> halves(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes;
  for (const float v : values) {
    const std::uint16_t h = glm::packHalf1x16(v);
    bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

class TransparencyResolveGpuTest : public rg::gpu_testing::GpuFrameTest {};

TEST_F(TransparencyResolveGpuTest, TheResolveIsWithinOneStepOfACpuBlendOfTwoOverlappingQuadsOverAnOpaqueOne) {
  api::TextureCreateDesc desc;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  const auto sum = texture_from_texels("Visibility buffer sum OIT target", desc, [](std::uint32_t x, std::uint32_t y) {
    const Accumulated a = accumulate(x, y);
    return halves({a.sum.r, a.sum.g, a.sum.b, a.weight});
  });
  desc.format = api::TextureFormat::R16Sfloat;
  const auto product =
      texture_from_texels("Visibility buffer alpha product OIT target", desc,
                          [](std::uint32_t x, std::uint32_t y) { return halves({accumulate(x, y).revealed}); });
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
  const auto colour = texture_from_texels("Lit image", desc, [](std::uint32_t x, std::uint32_t y) {
    const glm::vec3 c = lit(x, y);
    return halves({c.r, c.g, c.b, 1.0F});
  });

  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture target = graph.import_texture(colour);
  VbufferRenderingSystem::apply_transparency(graph, shaders(), graph.import_texture(sum), graph.import_texture(product),
                                             target);
  const std::uint64_t number = graph.enqueue_readback({}, std::span(&target, 1));
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kWidth);

  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::array<std::uint16_t, 4> texel;
      std::memcpy(texel.data(), bytes.data() + y * pitch + x * 8, 8);
      const glm::vec3 expected = blend(x, y);
      for (int c = 0; c < 3; ++c) {
        const float got = glm::unpackHalf1x16(texel[c]);
        if (std::fabs(got - expected[c]) <= 1.0F / 255.0F) continue;
        if (++wrong <= 5) {
          ADD_FAILURE() << "texel " << x << "," << y << " channel " << c << ": " << got << ", expected " << expected[c];
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace tavik_visibility_buffer
