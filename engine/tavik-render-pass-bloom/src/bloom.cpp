/*
 * Records compute passes into a render graph, so each call here only describes work for the graph
 * to run later. Colour flows through the luminance texture into two half-size textures, which take
 * turns as source and target: horizontal blurs write the first, vertical blurs write the second,
 * level by level. `render` ends by calling `resolve` on the second texture, and `resolve` can also
 * be called alone with levels another frame produced. The passes must be recorded in this order,
 * because each reads what an earlier one wrote.
 */
#include "tavik_render_pass_bloom/bloom.hpp"

#include <algorithm>
#include <bit>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

namespace tavik_render_pass_bloom {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// A named constant because `write_texture_mips` is given a span, which needs an address to point
// at.
constexpr std::uint64_t kFirstMip = 0;

// Rounds up without forming x + 1, so 25 gives 13 and 1 stays 1: a non-empty size never shrinks to
// zero.
std::uint32_t half_up(std::uint32_t x) { return (x >> 1) + (x & 1); }
// Rounds up so a partly filled group at the edge is still dispatched: 100 texels in groups of 16
// need 7, not 6.
std::uint32_t groups(std::uint32_t extent, std::uint32_t size) { return (extent + size - 1) / size; }

// A texture holds at most its full chain: an image too small for seven levels gets fewer.
std::uint32_t mip_count(std::uint32_t width, std::uint32_t height) {
  // The bit width of the longer side is the full chain's length: 50 gives 6, while 64 and above
  // reach the cap of 7. The 1 in the maximum keeps the result at least 1 when both sides are 0.
  return std::min(kBlurLevels, static_cast<std::uint32_t>(std::bit_width(std::max({width, height, 1u}))));
}

rg::RenderGraphTexture create(rg::RenderGraph& graph, const char* name, std::uint32_t width, std::uint32_t height,
                              std::uint32_t mips) {
  // Both usages are needed because these textures are written by one compute pass and read by a
  // later one.
  return graph.create_texture(
      name, rg::TextureDesc::with_mips(rg::TextureDimension::d2(width, height), api::TextureFormat::R11g11b10Ufloat,
                                       api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED, mips));
}

void blur(rg::RenderGraph& graph, const std::shared_ptr<api::Pipeline>& pipeline, const char* name,
          const rg::RenderGraphTexture& source, const rg::RenderGraphTexture& target, std::uint32_t level,
          std::array<std::uint32_t, 2> size, std::uint32_t source_mip, std::uint32_t vertical) {
  const std::uint64_t mip = level;
  // `size` is the blur grid, rounded up at each level, whereas a texture's mips round down: a
  // width of 25 goes on to 13 in the grid but 12 in the chain. `source_mip` and `level` differ in
  // the horizontal pass, which reads one level up.
  rg::PassBuilder(graph, name)
      .read(source)
      .write_texture_mips(target, std::span(&mip, 1))
      .push_constants({pack_size(size[0], size[1]), source_mip, vertical})
      .dispatch(pipeline, groups(size[0], 8), groups(size[1], 8), 1);
}

}  // namespace

// The mask keeps a tall height from spilling into the width's bits.
std::uint32_t pack_size(std::uint32_t width, std::uint32_t height) { return width << 16 | (height & 0xFFFF); }

std::array<std::array<std::uint32_t, 2>, kBlurLevels> blur_level_sizes(std::uint32_t width, std::uint32_t height) {
  std::array<std::array<std::uint32_t, 2>, kBlurLevels> sizes{};
  // Subtracting the rounded-down half leaves the rounded-up one: 1921 - 960 = 961.
  sizes[0] = {width - width / 2, height - height / 2};
  for (std::uint32_t level = 1; level < kBlurLevels; ++level) {
    sizes[level] = {half_up(sizes[level - 1][0]), half_up(sizes[level - 1][1])};
  }
  return sizes;
}

BloomResult Bloom::render(const BloomSettings& settings, const tavik_shader_database::ShaderPipelineSource& shaders,
                          rg::RenderGraph& graph, const rg::RenderGraphTexture& color,
                          const rg::RenderGraphTexture* aux) {
  const std::uint32_t width = color.desc.width;
  const std::uint32_t height = color.desc.height;
  // Counted from the half size, since that is the size of the textures that hold the levels.
  const std::uint32_t levels = mip_count(width / 2, height / 2);
  rg::RenderGraphTexture ping = create(graph, "Bloom Ping Pong texture 0", width / 2, height / 2, levels);
  rg::RenderGraphTexture pong = create(graph, "Bloom Ping Pong texture 1", width / 2, height / 2, levels);
  rg::RenderGraphTexture luminance =
      create(graph, "Bloom Luminance Color", width, height, std::max(mip_count(width, height), 2u));

  // The float settings travel as their bit patterns because push constants are 32-bit words.
  rg::PassBuilder(graph, "Luminance pass")
      .read(color)
      .read_optional(aux)
      .write_texture_mips(luminance, std::span(&kFirstMip, 1))
      .push_constants({pack_size(width, height), std::bit_cast<std::uint32_t>(settings.max_luminance),
                       std::bit_cast<std::uint32_t>(settings.luminance_threshold)})
      .dispatch(shaders.get_pipeline("luminance"), groups(width, 16), groups(height, 16), 1);
  if (!tavik_single_pass_downsample::SinglePassDownsample::downsample_in_place(shaders, graph, luminance, 0, 0)) {
    tavik_panic("The bloom's luminance texture could not be downsampled");
  }

  const auto sizes = blur_level_sizes(width, height);
  const std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline("blur");
  blur(graph, pipeline, "blur horizontal", luminance, ping, 0, sizes[0], 0, 0);
  blur(graph, pipeline, "blur vertical", ping, pong, 0, sizes[0], 0, 1);
  // Each horizontal pass reads the finished level above from `pong`, so a level's vertical pass
  // must be recorded before the next level begins. Level 3, for example, goes from `pong` mip 2 to
  // `ping` mip 3 to `pong` mip 3.
  for (std::uint32_t level = 1; level < levels; ++level) {
    blur(graph, pipeline, "blur horizontal", pong, ping, level, sizes[level], level - 1, 0);
    blur(graph, pipeline, "blur vertical", ping, pong, level, sizes[level], level, 1);
  }

  // The default offset and scale map the whole frame onto its own levels. This has to come before
  // `pong` is moved into the result.
  rg::RenderGraphTexture output = resolve(settings, shaders, graph, color, {.blurred = &pong});
  return {std::move(output), {std::move(ping), std::move(pong), std::move(luminance)}};
}

rg::RenderGraphTexture Bloom::resolve(const BloomSettings& settings,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      rg::RenderGraph& graph, const rg::RenderGraphTexture& color,
                                      const BloomLevelsView& levels) {
  if (levels.blurred == nullptr) tavik_panic("The bloom's resolve needs blurred levels");
  const std::uint32_t width = color.desc.width;
  const std::uint32_t height = color.desc.height;
  rg::RenderGraphTexture output = create(graph, "Bloom Output", width, height, 1);
  // The output takes the colour's size, which may differ from that of the frame the levels came
  // from. The mip count is pushed from the blurred texture itself, so a short chain is resolved
  // with the levels it has. The luminance limits are passed again because the share taken from
  // each pixel depends on its bright part; they should match those the levels were made with, or
  // the light given away and received no longer balance.
  rg::PassBuilder(graph, "resolve bloom")
      .read(color)
      .read(*levels.blurred)
      .write(output)
      .constants(settings.max_luminance)
      .constants(settings.luminance_threshold)
      .constants(kLensScatter)
      .push_constants({pack_size(width, height), std::bit_cast<std::uint32_t>(settings.strength),
                       levels.blurred->desc.mip_levels, std::bit_cast<std::uint32_t>(levels.offset[0]),
                       std::bit_cast<std::uint32_t>(levels.offset[1]), std::bit_cast<std::uint32_t>(levels.scale)})
      .dispatch(shaders.get_pipeline("resolve_bloom"), groups(width, 16), groups(height, 16), 1);
  return output;
}

}  // namespace tavik_render_pass_bloom
