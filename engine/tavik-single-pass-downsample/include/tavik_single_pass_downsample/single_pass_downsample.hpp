#pragma once
// `SinglePassDownsample`: fills the whole mip chain of a 2D texture with one
// compute dispatch. Each thread group reduces one 32×32 texel region of level 0;
// coarser levels are split into 16×16 tiles, and the group that finishes the
// last child of a tile (counted in a buffer of 32-bit atomic counters, zeroed by
// a clear pass before the dispatch) goes on to reduce that tile, so no pass per
// mip level is needed. Used by bloom, exposure and the depth pyramids.
//
// The reduction is chosen by the caller's parameter pair: `param_a` reduces the
// first channel and `param_b` the others, each 0 (average), 1 (minimum) or 2
// (maximum). Colour and normal chains pass (0, 0); depth pyramids pass (1, 2),
// which keeps the smallest depth of the first channel: with reversed depth the
// farthest surface of each footprint, which is what an occlusion test may
// trust (and the largest of a second channel). A minimum or maximum also
// folds an odd extent's last row or column into the last texels of the level
// below, so that every level bounds all of level 0.
//
// Render thread only; nothing is kept between calls. A precondition failure
// returns its error text before anything is added to the graph; a format
// without a `format_class` or too many mip levels stops the program.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_single_pass_downsample {

// The pipelines have exactly this many read-write mip slots; unused ones are bound empty.
inline constexpr std::uint32_t MAX_MIPS = 15;

inline constexpr std::uint32_t kGroupRegion = 32;  // level-0 texels per group and direction
inline constexpr std::uint32_t kTileSize = 16;     // texels per counter tile and direction

// The group and counter arithmetic of one downsample, from the extent of level 0.
struct SpdDispatch {
  std::uint32_t groups_x = 0;
  std::uint32_t groups_y = 0;
  // One counter per 16×16 tile of every level from 1 down to the first whose grid is one tile.
  std::uint32_t counter_total = 0;
  // The levels below level 0 whose tile grid has more than one tile.
  std::uint32_t multi_tile_level_count = 0;

  std::uint64_t counter_buffer_size_in_bytes() const { return 4ull * counter_total; }
  friend bool operator==(const SpdDispatch&, const SpdDispatch&) = default;
};

SpdDispatch plan_spd(std::uint32_t mip0_width, std::uint32_t mip0_height);

// The 28-byte inline constant block of both pipelines; note that `param_b` comes first.
struct SpdConstants {
  std::uint32_t mip0_width = 0;
  std::uint32_t mip0_height = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t multi_tile_level_count = 0;
  std::uint32_t param_b = 0;
  std::uint32_t param_a = 0;
  std::uint32_t format_class = 0;
  friend bool operator==(const SpdConstants&, const SpdConstants&) = default;
};
static_assert(sizeof(SpdConstants) == 28);

// (channel count − 1) + 4 × component type (0 float or normalised, 1 unsigned,
// 2 signed); empty for the formats the pipelines cannot write.
std::optional<std::uint32_t> format_class(tavik_render_backend_api::TextureFormat format);

inline constexpr const char* kInPlaceError =
    "Downsampling requires at least `2` mip-levels and `TextureUsage::STORAGE` flag";
inline constexpr const char* kIntoError =
    "Downsampling requires at least `1` mip-level and `TextureUsage::STORAGE` flag for `texture_mip_chain`.";

// What `downsample_immediate` keeps from one call to the next over the same
// texture: its counters and descriptor set, so a texture downsampled every
// frame makes them once.
struct ImmediateDownsampleState {
  std::shared_ptr<tavik_render_backend_api::Buffer> counters;
  std::shared_ptr<tavik_render_backend_api::DescriptorSet> set;
};

class SinglePassDownsample {
 public:
  // Level 0 of `texture` is the source; levels 1 onward are written ("spd").
  static std::expected<void, std::string> downsample_in_place(
      const tavik_shader_database::ShaderPipelineSource& shaders, tavik_render_graph::RenderGraph& graph,
      const tavik_render_graph::RenderGraphTexture& texture, std::uint32_t param_a, std::uint32_t param_b);

  // As `downsample_in_place`, outside the render graph: the counters' zero
  // fill goes into `dma` and the dispatch into `compute`; the caller submits
  // the fill before the dispatch. `state` is reused and updated.
  static std::expected<void, std::string> downsample_immediate(
      tavik_render_backend_api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
      tavik_render_backend_api::DmaCommandEncoder& dma, tavik_render_backend_api::ComputeCommandEncoder& compute,
      const std::shared_ptr<tavik_render_backend_api::Texture>& texture, std::uint32_t param_a, std::uint32_t param_b,
      ImmediateDownsampleState& state);

  // `texture_mip0` is level 0; every mip of `texture_mip_chain` (whose mip 0 is
  // half the source) is written ("spd-external-mip-0").
  static std::expected<void, std::string> downsample_into(
      const tavik_shader_database::ShaderPipelineSource& shaders, tavik_render_graph::RenderGraph& graph,
      const tavik_render_graph::RenderGraphTexture& texture_mip0,
      const tavik_render_graph::RenderGraphTexture& texture_mip_chain, std::uint32_t param_a, std::uint32_t param_b);
};

// The depth pyramid the occlusion tests read (depth_pyramid_test.glsl): half
// the depth target's extent (at least 1), every mip down to 1x1, one float
// channel holding each footprint's farthest reversed depth.
tavik_render_graph::TextureDesc depth_pyramid_desc(std::uint32_t depth_width, std::uint32_t depth_height);
// A frame texture `name` of that description filled from `depth` with the depth pair (1, 2).
std::expected<tavik_render_graph::RenderGraphTexture, std::string> build_depth_pyramid(
    const tavik_shader_database::ShaderPipelineSource& shaders, tavik_render_graph::RenderGraph& graph,
    const tavik_render_graph::RenderGraphTexture& depth, std::string name);

}  // namespace tavik_single_pass_downsample
