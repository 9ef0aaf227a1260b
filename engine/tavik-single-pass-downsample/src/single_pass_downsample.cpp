/*
 * Records the compute dispatch that fills a mip chain, either as render graph passes or straight
 * into two encoders supplied by the caller. Each downsample entry point checks the target's
 * description, has `plan_spd` turn the level-0 extent into group and counter counts, arranges
 * zeroed counters of that size, and binds mips, empty slots, constants and counters in that order.
 * The counters have to be zero when the dispatch starts, so the clear is recorded anew with each
 * call. The depth pyramid helpers sit on top: one derives a half-size description, the other
 * creates that texture and fills it through `downsample_into`.
 */
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_single_pass_downsample {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Rounds up by adding `divisor - 1` first, so 1080 over 32 gives 34 and 0 gives 0. The divisor
// must not be zero, and the sum must fit in 32 bits.
constexpr std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

using Kind = api::TextureFormat::Kind;

// One lookup entry for `format_class`, which scans the rows in order and takes the first matching
// kind; a second row for the same kind would have no effect.
struct FormatClassRow {
  Kind kind;
  std::uint32_t format_class;
};

// The plain formats the pipelines write; `MustQuerySupport` is decided by its sub-format.
constexpr std::array kFormatClasses = {
    FormatClassRow{Kind::R8Unorm, 0},
    FormatClassRow{Kind::R16Sfloat, 0},
    FormatClassRow{Kind::R16Unorm, 0},
    FormatClassRow{Kind::D32Float, 0},
    FormatClassRow{Kind::D32FloatS8x24Uint, 0},
    FormatClassRow{Kind::R8g8Unorm, 1},
    FormatClassRow{Kind::R16g16Snorm, 1},
    FormatClassRow{Kind::R16g16Sfloat, 1},
    FormatClassRow{Kind::R11g11b10Ufloat, 2},
    FormatClassRow{Kind::R8g8b8a8Unorm, 3},
    FormatClassRow{Kind::R8g8b8a8UnormSrgb, 3},
    FormatClassRow{Kind::R8g8b8a8UnormUnswizzled, 3},
    FormatClassRow{Kind::R16g16b16a16Sfloat, 3},
    FormatClassRow{Kind::R8Uint, 4},
    FormatClassRow{Kind::R32Uint, 4},
    FormatClassRow{Kind::R16g16Uint, 5},
    FormatClassRow{Kind::R32g32Uint, 5},
    FormatClassRow{Kind::R16g16b16a16Uint, 7},
    FormatClassRow{Kind::R32Sint, 8},
};

// Callers reach this after the precondition check, when returning the error text is no longer an
// option because the counter clear is already recorded. Any format for which `format_class` is
// empty stops the program here.
std::uint32_t format_class_or_stop(api::TextureFormat format) {
  const std::optional<std::uint32_t> found = format_class(format);
  if (!found) tavik_panic("Downsampling compressed textures is not supported!");
  return *found;
}

// `min_mips` is 2 when level 0 of the same texture is the source, since one level must remain to
// write, and 1 when the source is a separate texture.
bool usable_for_storage(const api::TextureCreateDesc& desc, std::uint32_t min_mips) {
  return desc.mip_levels >= min_mips && api::contains_all(desc.usage, api::TextureUsage::STORAGE);
}

// The zeroed counters the dispatch coordinates its groups through; one buffer per call.
rg::RenderGraphBuffer cleared_counters(rg::RenderGraph& graph, const SpdDispatch& dispatch) {
  rg::RenderGraphBuffer counters =
      graph.create_buffer("SPD atomic counter data", dispatch.counter_buffer_size_in_bytes(),
                          {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  // The clear pass enters the graph here, so call this before adding the dispatch pass that counts
  // in the buffer.
  rg::PassBuilder(graph, "Clear SPD atomic counter data").clear_buffer(counters, 0);
  return counters;
}

// Lists the mip indices upwards from 0, so a count of 3 gives 0, 1, 2.
std::vector<std::uint64_t> mip_list(std::uint32_t count) {
  std::vector<std::uint64_t> mips(count);
  for (std::uint32_t i = 0; i < count; ++i) mips[i] = i;
  return mips;
}

}  // namespace

// For 1920×1080 this gives 60×34 groups. Level 1 is 960×540, also 60×34 tiles, and the grids that
// follow are 30×17, 15×9, 8×5, 4×3, 2×2 and 1×1, so `counter_total` is 2742 and
// `multi_tile_level_count` is 6.
SpdDispatch plan_spd(std::uint32_t mip0_width, std::uint32_t mip0_height) {
  SpdDispatch d;
  d.groups_x = ceil_div(mip0_width, kGroupRegion);
  d.groups_y = ceil_div(mip0_height, kGroupRegion);
  // Level 1 is split into tiles; each coarser grid is the previous one halved
  // upwards, so every tile has its 2×2 (or fewer, at an edge) children. A grid
  // may hold a tile whose texels an odd extent dropped; it still counts.
  std::uint32_t tiles_x = ceil_div(std::max(mip0_width / 2, 1u), kTileSize);
  std::uint32_t tiles_y = ceil_div(std::max(mip0_height / 2, 1u), kTileSize);
  // Rounding up in the halving keeps a count of 1 at 1 and shrinks anything larger, so the loop
  // ends once both directions reach 1.
  while (true) {
    // Adding before the exit test counts the final single tile as well, so the buffer holds at
    // least one counter. A 32×32 source stops right here with a total of 1 and no multi-tile
    // level.
    d.counter_total += tiles_x * tiles_y;
    if (tiles_x == 1 && tiles_y == 1) break;
    ++d.multi_tile_level_count;
    tiles_x = ceil_div(tiles_x, 2);
    tiles_y = ceil_div(tiles_y, 2);
  }
  return d;
}

std::optional<std::uint32_t> format_class(api::TextureFormat format) {
  // Formats that carry a sub-format are settled here and never reach the table, which holds plain
  // kinds only.
  if (const auto sub = format.must_query_support_format()) {
    switch (*sub) {
      case api::MustQuerySupportFormat::R32Sfloat: return 0;
      case api::MustQuerySupportFormat::R32g32Sfloat: return 1;
      case api::MustQuerySupportFormat::R32g32b32a32Sfloat: return 3;
    }
    return std::nullopt;
  }
  for (const FormatClassRow& row : kFormatClasses) {
    if (format == api::TextureFormat::plain(row.kind)) return row.format_class;
  }
  return std::nullopt;
}

std::expected<void, std::string> SinglePassDownsample::downsample_in_place(
    const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph,
    const rg::RenderGraphTexture& texture, std::uint32_t param_a, std::uint32_t param_b) {
  const api::TextureCreateDesc& texture_desc = texture.desc;
  if (!usable_for_storage(texture_desc, 2)) return std::unexpected(std::string(kInPlaceError));
  const SpdDispatch dispatch = plan_spd(texture_desc.width, texture_desc.height);
  const rg::RenderGraphBuffer counters = cleared_counters(graph, dispatch);

  const std::vector<std::uint64_t> mips = mip_list(texture_desc.mip_levels);
  rg::PassBuilder builder = rg::PassBuilder(graph, "Single pass downsampler").write_texture_mips(texture, mips);
  // At most 14 mips pass, which keeps the unsigned subtraction for the empty slots below from
  // wrapping.
  TAVIK_ASSERT(texture_desc.mip_levels < MAX_MIPS, "assertion failed: texture_desc.mip_levels < MAX_MIPS");
  // The initialisers are positional and all of one type, so swapping two of them would still
  // compile; their order has to follow the fields of `SpdConstants`.
  const SpdConstants constants{texture_desc.width,
                               texture_desc.height,
                               texture_desc.mip_levels,
                               dispatch.multi_tile_level_count,
                               param_b,
                               param_a,
                               format_class_or_stop(texture_desc.format)};
  std::move(builder)
      .bind_empty_n(MAX_MIPS - texture_desc.mip_levels)
      .constants(constants)
      .write_buffer(counters)
      .dispatch(shaders.get_pipeline("spd"), dispatch.groups_x, dispatch.groups_y, 1);
  return {};
}

std::expected<void, std::string> SinglePassDownsample::downsample_immediate(
    api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders, api::DmaCommandEncoder& dma,
    api::ComputeCommandEncoder& compute, const std::shared_ptr<api::Texture>& texture, std::uint32_t param_a,
    std::uint32_t param_b, ImmediateDownsampleState& state) {
  const api::TextureCreateDesc& texture_desc = texture->desc();
  if (!usable_for_storage(texture_desc, 2)) return std::unexpected(std::string(kInPlaceError));
  const SpdDispatch dispatch = plan_spd(texture_desc.width, texture_desc.height);
  // Only the byte size decides whether the buffer is reused. Two extents that need the same number
  // of counters can share it, because its contents are overwritten below in any case.
  if (state.counters == nullptr || state.counters->size_in_bytes() != dispatch.counter_buffer_size_in_bytes()) {
    state.counters =
        device.create_buffer("SPD atomic counter data", dispatch.counter_buffer_size_in_bytes(),
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  const std::shared_ptr<api::Buffer>& counters = state.counters;
  // The fill is needed even for a reused buffer, which still holds the counts left by the previous
  // dispatch.
  dma.fill_buffer(counters, 0);

  TAVIK_ASSERT(texture_desc.mip_levels < MAX_MIPS, "assertion failed: texture_desc.mip_levels < MAX_MIPS");
  const std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline("spd");
  api::DescriptorSetBuilder builder(pipeline);
  // Slot and mip index are the same number here. With 11 mips, slots 0 to 10 hold the chain and
  // slots 11 to 14 are bound empty.
  for (std::uint32_t mip = 0; mip < texture_desc.mip_levels; ++mip) {
    builder = std::move(builder).bind_rw_texture_mip(mip, texture, mip);
  }
  for (std::uint32_t slot = texture_desc.mip_levels; slot < MAX_MIPS; ++slot) {
    builder = std::move(builder).bind_optional_texture(slot, nullptr);
  }
  const SpdConstants constants{texture_desc.width,
                               texture_desc.height,
                               texture_desc.mip_levels,
                               dispatch.multi_tile_level_count,
                               param_b,
                               param_a,
                               format_class_or_stop(texture_desc.format)};
  // Constants and counters follow the 15 mip slots, at 15 and 16, wherever the chain ends.
  builder = std::move(builder).bind_constants(MAX_MIPS, constants).bind_rw_buffer(MAX_MIPS + 1, counters);
  // The set from the previous call is offered for reuse, and the result is stored back for the
  // next one.
  state.set = api::DescriptorSet::create_named_or_reuse(std::move(builder), device, state.set);
  compute.dispatch(pipeline, state.set, dispatch.groups_x, dispatch.groups_y, 1);
  return {};
}

std::expected<void, std::string> SinglePassDownsample::downsample_into(
    const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph,
    const rg::RenderGraphTexture& texture_mip0, const rg::RenderGraphTexture& texture_mip_chain, std::uint32_t param_a,
    std::uint32_t param_b) {
  const api::TextureCreateDesc& src_texture_desc = texture_mip0.desc;
  const api::TextureCreateDesc& dst_texture_desc = texture_mip_chain.desc;
  if (!usable_for_storage(dst_texture_desc, 1)) return std::unexpected(std::string(kIntoError));
  const std::uint32_t expected_width = std::max(src_texture_desc.width / 2, 1u);
  const std::uint32_t expected_height = std::max(src_texture_desc.height / 2, 1u);
  // A mismatch is only logged and the work goes on; the plan and the constants keep using the
  // source extent.
  if (dst_texture_desc.width != expected_width || dst_texture_desc.height != expected_height) {
    TAVIK_WARN("tavik_single_pass_downsample",
               "`texture_mip_chain` size ({}x{}) is not the correct mip size for `texture_mip0` ({}x{}). Expected a "
               "resolution of {}x{} for the `texture_mip_chain`.",
               dst_texture_desc.width, dst_texture_desc.height, src_texture_desc.width, src_texture_desc.height,
               expected_width, expected_height);
  }
  const SpdDispatch dispatch = plan_spd(src_texture_desc.width, src_texture_desc.height);
  const rg::RenderGraphBuffer counters = cleared_counters(graph, dispatch);

  const std::vector<std::uint64_t> mips = mip_list(dst_texture_desc.mip_levels);
  rg::PassBuilder builder =
      rg::PassBuilder(graph, "Single pass downsampler").read(texture_mip0).write_texture_mips(texture_mip_chain, mips);
  // The limit is one lower than in place because the source takes a slot of its own: at most 13
  // chain mips, and source, chain and empty slots together always make 15.
  TAVIK_ASSERT(dst_texture_desc.mip_levels < MAX_MIPS - 1,
               "assertion failed: dst_texture_desc.mip_levels < MAX_MIPS - 1");
  // The mip count includes the source as level 0, hence the added 1. The format class comes from
  // the chain, the texture being written, so the source may have a different format, as a depth
  // target does.
  const SpdConstants constants{src_texture_desc.width,
                               src_texture_desc.height,
                               dst_texture_desc.mip_levels + 1,
                               dispatch.multi_tile_level_count,
                               param_b,
                               param_a,
                               format_class_or_stop(dst_texture_desc.format)};
  std::move(builder)
      .bind_empty_n(MAX_MIPS - 1 - dst_texture_desc.mip_levels)
      .constants(constants)
      .write_buffer(counters)
      .dispatch(shaders.get_pipeline("spd-external-mip-0"), dispatch.groups_x, dispatch.groups_y, 1);
  return {};
}

rg::TextureDesc depth_pyramid_desc(std::uint32_t depth_width, std::uint32_t depth_height) {
  const std::uint32_t width = std::max(depth_width >> 1, 1u);
  const std::uint32_t height = std::max(depth_height >> 1, 1u);
  // The bit width of the longer side is the number of halvings down to 1, counting the start:
  // 960×540 gives 10 levels, 960 through 15, 7, 3 and 1. `downsample_into` accepts up to 13, so
  // the longer side of the depth target can be at most 16383.
  const auto mips = static_cast<std::uint32_t>(std::bit_width(std::max(width, height)));
  return rg::TextureDesc::with_mips(rg::TextureDimension::d2(width, height),
                                    api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
                                    api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED, mips);
}

std::expected<rg::RenderGraphTexture, std::string> build_depth_pyramid(
    const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph,
    const rg::RenderGraphTexture& depth, std::string name) {
  // The halving in `depth_pyramid_desc` matches the size `downsample_into` expects, and the
  // description asks for storage usage and at least one mip, as its check demands. Changing either
  // side means changing the other.
  rg::RenderGraphTexture pyramid =
      graph.create_texture(std::move(name), depth_pyramid_desc(depth.desc.width, depth.desc.height));
  // The depth pair keeps each footprint's smallest reversed depth, its
  // farthest surface: a test against it hides only what lies behind that.
  auto built = SinglePassDownsample::downsample_into(shaders, graph, depth, pyramid, 1, 2);
  if (!built) return std::unexpected(std::move(built.error()));
  return pyramid;
}

}  // namespace tavik_single_pass_downsample
