/*
 * Streams the pages of virtual textures into shared tile atlases and keeps the page table pointing
 * at them. Registration gives a texture a descriptor and a range of entries; after that, service
 * does the work once per frame. It turns feedback read back from the GPU into requests, reserves
 * tiles, starts reads or hands requests to a generator, and publishes what has arrived. A page is
 * in in_flight_ from its reservation until it is published or dropped, and then in resident_ until
 * evicted or invalidated. Entry changes gather on the processor and are uploaded near the end of
 * service.
 */
#include "tavik_virtual_texture/system.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <numeric>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/profiler.hpp"
#include "tavik_texture_asset/tiling.hpp"
#include "tavik_virtual_texture/cache_formats.hpp"

namespace tavik_virtual_texture {

// This toggle decides whether the next two values count at all: world_virtual_texture_config reads
// them just when it is on. It also sizes the streaming queue.
TAVIK_FEATURE_TOGGLE(kVirtualTextureBudgetOverride, "ebdf9483b3a3d764", false);
TAVIK_FEATURE_TOGGLE(kVirtualTextureCacheTiles, "a174c19980ed9ff9", std::uint32_t{5766});
TAVIK_FEATURE_TOGGLE(kVirtualTexturePageTableEntries, "a90b6d412f98a6db", std::uint32_t{16777216});
TAVIK_FEATURE_TOGGLE(kVirtualTextureShaderMode, "c8063787e25512cb", std::uint32_t{0});

namespace {

using tavik_asset_streamer::StorageDestination;
using tavik_asset_streamer::StorageRequest;
using tavik_asset_streamer::StorageSource;
namespace readback = tavik_gpu_shared::request_readback;

constexpr std::uint32_t kMaxAtlasSide = 16384;
constexpr std::uint32_t kMaxAtlases = 3;
// R16 tiles are capped at this number however many the configuration asks for.
constexpr std::uint32_t kR16CacheTiles = 64;
constexpr std::uint32_t kPageTableChunk = tavik_gpu_shared::retained_gpu_array::kPageSize;
// Bit 63 tells a tail request from a page request. Page requests carry the texture id from bit 32
// up, and registration limits ids to 23 bits, so they leave this bit clear.
constexpr std::uint64_t kTailFlag = 1ull << 63;
// Sorts before anything feedback can ask for, whose priorities go no higher than kTailPriority.
constexpr std::uint32_t kExplicitPriority = 0xFFFFFFFF;
// One above the highest page priority of 7, so a texture's tail is requested before the pages that
// would fall back on it.
constexpr std::uint32_t kTailPriority = 8;
// A page asked for again within this many frames of its eviction counts as thrashed.
constexpr std::uint32_t kRecentlyEvictedFrames = 30;
// How long a generated page its generator could not draw yet (its inputs
// still loading) is offered again before it is given up.
constexpr std::uint32_t kGeneratedRetryFrames = 32;
// A page published this many frames or more after its first request is logged.
constexpr std::uint32_t kLatePageFrames = 8;
// Request times are pruned every 16 frames, dropping those not asked for in the last 64; otherwise
// requests that never complete would pile up.
constexpr std::uint32_t kPruneInterval = 16;
constexpr std::uint32_t kPruneAge = 64;
constexpr std::uint32_t kDeferredReleaseFrames = 3;
constexpr std::uint32_t kSettleFrames = 8;
// The low 23 bits of an entry's second word hold the texture handle, and the mip starts at bit 23.
constexpr std::uint32_t kHandleMask = 0x7FFFFF;
// One bordered tile: 66 rows of a 2304-byte pitch, for every cache format.
constexpr std::uint64_t kTileSlotBytes = 152064;

api::TextureCreateDesc texture_desc(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t mip_levels = 1) {
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.mip_levels = mip_levels;
  return desc;
}

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }
std::uint32_t system_ceil_log2(std::uint32_t value) { return value < 2 ? 0 : std::bit_width(value - 1); }
// The tile border in texels: one whole block for compressed formats, one texel otherwise.
std::uint32_t border_of(TextureFormat format) { return format.is_block_compressed() ? 4 : 1; }

// Packs id, mip, y and x into one number that also serves as the tag of the read. Page (5, 1) of
// level 2 has the low word 0x02001005. decode_feedback combines an id with a raw feedback word
// into a request directly, so this layout must match what the feedback holds.
std::uint64_t page_request(const PageKey& key) {
  return std::uint64_t{key.slot} << 32 | std::uint64_t{key.mip & 0xFF} << 24 | std::uint64_t{key.y & 0xFFF} << 12 |
         (key.x & 0xFFF);
}
std::uint64_t tail_request(std::uint32_t id) { return kTailFlag | id; }
bool is_tail(std::uint64_t request) { return (request & kTailFlag) != 0; }
std::uint32_t request_id(std::uint64_t request) {
  return is_tail(request) ? static_cast<std::uint32_t>(request & 0xFFFFFFFF)
                          : static_cast<std::uint32_t>(request >> 32);
}
// The inverse of page_request; it makes no sense for a tail request, so callers test is_tail
// beforehand.
PageKey page_of(std::uint64_t request) {
  return {static_cast<std::uint32_t>(request >> 32), static_cast<std::uint32_t>((request >> 24) & 0xFF),
          static_cast<std::uint32_t>(request & 0xFFF), static_cast<std::uint32_t>((request >> 12) & 0xFFF)};
}

// Upper bounds 1, 2, 3, 4, 6, 8 and 16 frames, then everything longer: 5 frames land in bucket 4,
// 17 in bucket 7.
std::uint32_t frame_bucket(std::uint32_t frames) {
  if (frames <= 4) return frames <= 1 ? 0 : frames - 1;
  if (frames <= 6) return 4;
  if (frames <= 8) return 5;
  return frames <= 16 ? 6 : 7;
}
std::uint32_t ms_bucket(double ms) {
  constexpr std::array<double, 7> bounds{8, 16, 33, 66, 133, 266, 533};
  for (std::uint32_t i = 0; i < bounds.size(); ++i) {
    if (ms <= bounds[i]) return i;
  }
  return 7;
}

// Pages of one axis covering [a, b] of a level `size` texels long, wrapping.
std::vector<std::uint32_t> axis_pages(std::int64_t a, std::int64_t b, std::uint32_t size, std::uint32_t page) {
  const std::uint32_t count = ceil_div(size, page);
  std::vector<std::uint32_t> pages;
  // A span at least as long as the level touches every page, and returning here keeps the wrapped
  // ends below from being compared for it.
  if (b - a + 1 >= std::int64_t{size}) {
    for (std::uint32_t p = 0; p < count; ++p) pages.push_back(p);
    return pages;
  }
  const auto wrap = [size](std::int64_t v) {
    // The remainder of a negative number is negative in C++, so it is lifted back into range: -10
    // in a level of 1024 becomes 1014.
    const std::int64_t r = v % std::int64_t{size};
    return static_cast<std::uint32_t>(r < 0 ? r + size : r);
  };
  const std::uint32_t first = wrap(a) / page;
  const std::uint32_t last = wrap(b) / page;
  // The span crosses the level's edge. Texels -10 to 10 of a 1024-texel level with 256-texel pages
  // give first = 3 and last = 0, hence pages 0 and 3.
  if (last < first) {
    for (std::uint32_t p = 0; p <= last; ++p) pages.push_back(p);
    for (std::uint32_t p = first; p < count; ++p) pages.push_back(p);
  } else {
    for (std::uint32_t p = first; p <= last; ++p) pages.push_back(p);
  }
  return pages;
}

struct ScopeIds {
  tavik_profiler::ScopeId service = tavik_profiler::register_scope(
      "tavik_virtual_texture::system::VirtualTextureSystem::service", __FILE__, __LINE__);
};
const ScopeIds& scope_ids() {
  // Registered on first use and kept for the life of the program, so service pays for the
  // registration once.
  static const ScopeIds ids;
  return ids;
}

}  // namespace

VirtualTextureConfig world_virtual_texture_config() {
  VirtualTextureConfig config;
  config.hold_coarsest_levels = true;
  if (kVirtualTextureBudgetOverride.get()) {
    config.cache_tiles = kVirtualTextureCacheTiles.get();
    config.page_table_entries = kVirtualTexturePageTableEntries.get();
  }
  return config;
}

tavik_asset_streamer::StorageQueueDesc texture_tiles_queue_desc() {
  return {"texture tiles", kTileSlotBytes, kVirtualTextureBudgetOverride.get() ? 2048u : 128u, 4};
}

// Fills a row of tiles as wide as the atlas limit allows, then adds rows, over at most three
// atlases. For 5766 BC7 tiles of 520 x 264 texels, one atlas should take 1922; 31 columns by 62
// rows fit within 16384, which is exactly 1922. Rounding up can also give more than asked: 8 tiles
// become three atlases of 3.
CacheLayout plan_cache_layout(TextureFormat format, std::uint32_t tiles) {
  const tavik_texture_asset::TileExtent tile = tavik_texture_asset::Tiling(1, 1, format).bordered_tile_size_in_texels();
  CacheLayout layout;
  layout.tile_width = tile.width;
  layout.tile_height = tile.height;
  const std::uint32_t per_atlas = ceil_div(tiles, kMaxAtlases);
  // The lower bound of 1 keeps a request for zero tiles from giving an empty grid, by which the
  // code below divides.
  layout.cols = std::max(1u, std::min(per_atlas, kMaxAtlasSide / tile.width));
  layout.rows = std::max(1u, std::min(ceil_div(per_atlas, layout.cols), kMaxAtlasSide / tile.height));
  layout.tiles_per_atlas = layout.cols * layout.rows;
  layout.atlas_count = std::clamp(ceil_div(tiles, layout.tiles_per_atlas), 1u, kMaxAtlases);
  layout.atlas_width = layout.cols * tile.width;
  layout.atlas_height = layout.rows * tile.height;
  return layout;
}

std::uint32_t TextureLayout::page_table_length() const {
  // Must agree with page_table_index, which addresses the range: the columns of all levels down to
  // the last paged one, each 2^row_bits entries tall. With one column bit, one row bit and four
  // levels, that is (2 + 1 + 1 + 1) * 2 = 10 entries.
  const std::uint32_t levels = last_paged_mip() + 1;
  std::uint32_t columns = 0;
  for (std::uint32_t level = 0; level < levels; ++level) columns += std::max(1u, (1u << col_bits()) >> level);
  return columns << row_bits();
}

std::optional<TextureLayout> texture_layout(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels,
                                            TextureFormat format) {
  const auto cache = cache_index(format);
  // Width and height share one 32-bit word, so each must fit 16 bits. At most 15 mip levels keep
  // the last paged level and the tail level within four bits each.
  if (!cache || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || mip_levels == 0 || mip_levels > 15) {
    return std::nullopt;
  }
  const tavik_texture_asset::Tiling geometry(width, height, format);
  const std::uint32_t tail_mip = geometry.tiled_level_count(mip_levels);
  // When there is a tail, its first level still gets an entry, through which the tail texture is
  // found; hence tail_mip and not tail_mip - 1.
  const std::uint32_t last_paged = std::min(mip_levels - 1, tail_mip);
  const tavik_texture_asset::TileExtent page = geometry.tile_content_size_in_texels();
  const tavik_texture_asset::TileExtent grid = geometry.tiles_of_level(0);
  // Uses the bit positions of pack_virtual_texture_descriptor. A 1024 x 512 BC7 texture of 11
  // levels, with tiles of 512 x 256 texels and its tail from level 3, gives a 2 x 2 grid and
  // 0x01118933.
  const std::uint32_t info = *cache << 24 | system_ceil_log2(grid.height) << 20 | system_ceil_log2(grid.width) << 16 |
                             static_cast<std::uint32_t>(std::countr_zero(page.height)) << 12 |
                             static_cast<std::uint32_t>(std::countr_zero(page.width)) << 8 | last_paged << 4 | tail_mip;
  return TextureLayout{width | height << 16, info};
}

ImportedVirtualTextureBindings import_bindings(const VirtualTextureBindings& bindings,
                                               tavik_render_graph::RenderGraph& render_graph) {
  ImportedVirtualTextureBindings imported{
      .feedback_shift = bindings.feedback_shift,
      .frame = bindings.frame,
      .shader_mode = bindings.shader_mode,
      .texture_count = bindings.texture_count,
      .active = bindings.texture_count != 0,
      .descriptors = render_graph.import_buffer(bindings.descriptors),
      .page_table = render_graph.import_buffer(bindings.page_table),
      .feedback = render_graph.import_buffer(bindings.feedback),
      .textures = {},
  };
  // The order must be kept: a texture's place in this list is cache index times kMaxAtlases plus
  // atlas number, and generated_tile_destination hands out the same number.
  for (const auto& texture : bindings.textures) imported.textures.push_back(render_graph.import_texture(texture));
  return imported;
}

// What the system knows of one registered texture. Its position in records_ is the texture id and
// also its position in descriptors_.
struct VirtualTextureSystem::Record {
  VirtualSource source;
  // Null until the tail has been loaded. Holding it here keeps the texture alive while page-table
  // entries carry its handle.
  std::shared_ptr<api::Texture> tail;
  std::uint32_t cache = 0;
  TextureLayout layout;
  std::uint32_t page_table_base = 0;
  tavik_texture_asset::Tiling geometry;

  VirtualTextureDescriptor descriptor() const { return {layout.dims, layout.info, page_table_base}; }
  bool generated() const { return std::holds_alternative<TileGenerator>(source.source); }
  // False when the levels end before the tail would begin, as for generated textures; the coarsest
  // data then lives in ordinary pages.
  bool has_tail() const { return layout.tail_mip() < source.mip_levels; }
  std::uint32_t cols(std::uint32_t mip) const { return std::max(1u, (1u << layout.col_bits()) >> mip); }
  std::uint32_t rows(std::uint32_t mip) const { return std::max(1u, (1u << layout.row_bits()) >> mip); }
};

// One format's atlases and the bookkeeping of their tiles. Tile numbers run along a row, then
// down, then into the next atlas: with 31 columns and 1922 tiles per atlas, tile 1930 is column 8,
// row 0 of atlas 1.
struct VirtualTextureSystem::Cache {
  CacheLayout layout;
  std::vector<std::shared_ptr<api::Texture>> atlases;
  std::vector<std::uint32_t> atlas_handles;
  TileCache tiles;

  std::uint32_t col(std::uint32_t tile) const { return (tile % layout.tiles_per_atlas) % layout.cols; }
  std::uint32_t row(std::uint32_t tile) const { return (tile % layout.tiles_per_atlas) / layout.cols; }
  std::uint32_t atlas(std::uint32_t tile) const { return tile / layout.tiles_per_atlas; }
};

// A packed page or tail request; the higher priority is served first.
struct VirtualTextureSystem::Request {
  std::uint64_t value = 0;
  std::uint32_t priority = 0;
};

// Totals over a run of busy frames, gathered by settle_log for a single log line once streaming
// has calmed down.
struct VirtualTextureSystem::Burst {
  std::uint32_t start_frame = 0;
  std::uint32_t last_frame = 0;
  std::chrono::steady_clock::time_point start_time;
  std::chrono::steady_clock::time_point last_time;
  std::uint32_t published = 0;
  std::uint32_t peak_requested = 0;
  std::uint32_t refused = 0;
  std::uint32_t worst_frames = 0;
  float worst_ms = 0;
};

// Prepares everything the shaders bind before any texture exists. The feedback capacity is rounded
// up to a power of two of at least 2, because gpu_bindings derives a shift from it. Tile caches
// are left to create_cache, when a texture first needs one.
VirtualTextureSystem::VirtualTextureSystem(api::Device& device, const VirtualTextureConfig& config)
    : config_(config),
      feedback_capacity_(config.feedback_entries <= 1 ? 2 : std::max(2u, std::bit_ceil(config.feedback_entries))),
      descriptors_("virtual texture descs", kDescriptorReservation, VirtualTextureDescriptor{}),
      page_table_(config.page_table_entries),
      gpu_page_table_(
          "virtual texture page table",
          std::uint64_t{ceil_div(std::max(config.page_table_entries, 1u), kPageTableChunk)} * kPageTableChunk,
          PageTableEntry{}),
      created_(std::chrono::steady_clock::now()) {
  // There is no atlas to name yet; create_cache rewrites this entry with a real handle when it
  // makes the first cache.
  write_null_page_table_entry(page_table_, 0);
  // Twelve bytes a slot, for the three 32-bit words decode_feedback reads.
  feedback_ = device.create_buffer("virtual texture feedback", std::uint64_t{feedback_capacity_} * 12,
                                   {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  // One small black texture for each atlas binding, so that all 27 hold something valid while
  // their cache is missing or has fewer atlases.
  for (std::uint32_t cache = 0; cache < kCacheFormatCount; ++cache) {
    for (std::uint32_t n = 0; n < kMaxAtlases; ++n) {
      const api::TextureCreateDesc desc = texture_desc(TextureFormat::R8g8b8a8Unorm, 4, 4);
      const std::vector<std::byte> black(desc.size_in_bytes(), std::byte{0});
      placeholders_[cache * kMaxAtlases + n] = device.create_texture_with_data(
          fmt::format("virtual texture cache placeholder {} {}", cache_format_name(kCacheFormats[cache]), n), desc,
          black);
    }
  }
  // Stand in for the descriptor and page-table buffers until those have been uploaded once.
  const std::array<std::byte, 16> zeros{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    placeholder_buffers_[i] =
        device.create_buffer_with_data(fmt::format("virtual texture table placeholder {}", i), {}, zeros);
  }
}

// Defined here because the owned Cache, Record and Burst types are complete only in this file.
VirtualTextureSystem::~VirtualTextureSystem() = default;

VirtualTextureSystem::Cache& VirtualTextureSystem::create_cache(api::Device& device, std::uint32_t cache) {
  const CacheFormat cache_format = kCacheFormats[cache];
  const std::string_view cache_name = cache_format_name(cache_format);
  const TextureFormat format = texture_format(cache_format);
  const std::uint32_t asked =
      format == TextureFormat::R16Unorm ? std::min(config_.cache_tiles, kR16CacheTiles) : config_.cache_tiles;
  const CacheLayout layout = plan_cache_layout(format, asked);
  // The atlas limits may leave fewer tiles than asked for. The cache works all the same, so this
  // is logged and not refused.
  if (layout.total_tiles() < asked) {
    TAVIK_INFO(kLogTarget,
               "virtual texture cache {} holds {} tiles, not the {} asked for: {}x{} tiles do not pack {} {} squares "
               "denser",
               cache_name, layout.total_tiles(), asked, layout.tile_width, layout.tile_height, layout.atlas_count,
               kMaxAtlasSide);
  }
  // R16 must be tested first: it has no compressed format to dereference. Where the view is
  // possible, the atlas is also made writable through its integer alias, which a generator needs
  // to store blocks.
  const bool uint_view =
      format == TextureFormat::R16Unorm || device.supports_compressed_format(*format.compressed_format());
  auto created = std::make_unique<Cache>(Cache{layout, {}, {}, TileCache(layout.total_tiles())});
  for (std::uint32_t n = 0; n < layout.atlas_count; ++n) {
    api::TextureCreateDesc desc = texture_desc(format, layout.atlas_width, layout.atlas_height);
    if (uint_view) {
      desc.castable_formats = {uint_alias(cache_format)};
      desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
    }
    created->atlases.push_back(device.create_texture(fmt::format("virtual texture cache {} {}", cache_name, n), desc));
    // Kept already masked, ready to be combined with the mip in an entry's second word.
    created->atlas_handles.push_back(created->atlases.back()->render_handle().raw() & kHandleMask);
  }
  TAVIK_INFO(kLogTarget, "virtual texture cache {}: {} atlas(es) of {} tiles ({}x{} each)", cache_name,
             layout.atlas_count, layout.tiles_per_atlas, layout.atlas_width, layout.atlas_height);
  // Has to be evaluated before the new cache is stored, or it would come out false each time and
  // the null entry would keep handle 0.
  const bool first_cache = std::ranges::none_of(caches_, [](const auto& existing) { return existing != nullptr; });
  if (first_cache) write_null_page_table_entry(page_table_, created->atlas_handles[0]);
  caches_[cache] = std::move(created);
  return *caches_[cache];
}

VirtualTextureSystem::Record& VirtualTextureSystem::record_at(std::uint32_t id) {
  if (id >= records_.size()) tavik_foundation::panic_index_out_of_bounds(id, records_.size());
  return records_[id];
}

VirtualTextureSystem::Cache& VirtualTextureSystem::cache_of(const Record& record) {
  if (!caches_[record.cache]) TAVIK_PANIC("cache exists for a registered texture");
  return *caches_[record.cache];
}

// Gives the texture an id, or nothing when its format has no cache, its size is out of range, a
// generated source would have a tail, or the page table is full. No page is requested here; that
// starts with feedback, request_region or the holding of coarsest levels.
std::optional<std::uint32_t> VirtualTextureSystem::register_texture(api::Device& device, const VirtualSource& source) {
  const auto cache = cache_index(source.format);
  if (!cache) return std::nullopt;
  // The cache must exist before the range is allocated, since the handle of its first atlas goes
  // into each initial entry.
  if (!caches_[*cache]) create_cache(device, *cache);
  const auto layout = texture_layout(source.width, source.height, source.mip_levels, source.format);
  if (!layout) return std::nullopt;
  const tavik_texture_asset::Tiling geometry(source.width, source.height, source.format);
  const bool generated = std::holds_alternative<TileGenerator>(source.source);
  // True exactly when the tail's first level is among the stored levels. issue finds no tile index
  // for a generated tail, so such a texture could never be completed.
  if (generated && layout->tail_mip() + 1 <= source.mip_levels) {
    TAVIK_ERROR(kLogTarget,
                "virtual texture `{}` refused: a generated texture has no tail, so it stores `tailless_mip_count` "
                "levels ({}), not {}",
                source.name, geometry.tailless_mip_count(), source.mip_levels);
    return std::nullopt;
  }
  const std::uint32_t length = layout->page_table_length();
  const auto [allocated, base] =
      allocate_page_table_range(page_table_, length, non_resident_entry(caches_[*cache]->atlas_handles[0]));
  if (!allocated) {
    TAVIK_ERROR(kLogTarget,
                "virtual texture `{}` refused: the page table is out of entries ({} used of {}); raise "
                "`virtual-texture-page-table-entries`",
                source.name, page_table_.size(), config_.page_table_entries);
    return std::nullopt;
  }
  // Both pushes below must happen together and in step, because the id indexes records_ and
  // descriptors_ alike.
  const auto id = static_cast<std::uint32_t>(records_.size());
  if (id > kHandleMask) TAVIK_PANIC("virtual texture id {} does not fit the 23 bits a material packs it into", id);
  records_.push_back(Record{source, nullptr, *cache, *layout, base, geometry});
  descriptors_.push(records_.back().descriptor());
  stats_.registered = registered_count();
  TAVIK_DEBUG(kLogTarget, "virtual texture {} `{}`: {}x{} {}, {} tiles, tail from mip {}, {} page table entries", id,
              source.name, source.width, source.height, source.format.name(), geometry.tile_count(source.mip_levels),
              layout->tail_mip(), length);
  return id;
}

std::optional<VirtualTextureBindings> VirtualTextureSystem::gpu_bindings() const {
  if (!feedback_) return std::nullopt;
  // Until both tables are on the GPU the texture count is reported as 0 along with the placeholder
  // buffers, and import_bindings then marks the set inactive. Shaders thus do not follow ids into
  // tables that are not there.
  const bool uploaded = descriptors_.buffer() && gpu_page_table_.buffer();
  VirtualTextureBindings bindings{
      .feedback_shift = 32 - static_cast<std::uint32_t>(std::countr_zero(feedback_capacity_)),
      .frame = frame_,
      .shader_mode = kVirtualTextureShaderMode.get(),
      .texture_count = uploaded ? registered_count() : 0,
      .descriptors = uploaded ? descriptors_.buffer() : placeholder_buffers_[0],
      .page_table = uploaded ? gpu_page_table_.buffer() : placeholder_buffers_[1],
      .feedback = feedback_,
      .textures = placeholders_,
  };
  for (std::uint32_t cache = 0; cache < kCacheFormatCount; ++cache) {
    if (!caches_[cache]) continue;
    for (std::size_t n = 0; n < caches_[cache]->atlases.size(); ++n) {
      // Atlases replace the placeholders at their own positions, while the bindings beyond a
      // cache's atlas count keep theirs.
      bindings.textures[cache * kMaxAtlases + n] = caches_[cache]->atlases[n];
    }
  }
  return bindings;
}

void VirtualTextureSystem::flush_uploads(api::Device& device, api::CommandBuffer& command_buffer) {
  for (const std::uint32_t index : page_table_.take_written()) {
    // The GPU array can only grow at its end, so the gap up to this index is filled with current
    // entries first. The set after it covers indices that were already present.
    while (gpu_page_table_.len() <= index)
      gpu_page_table_.push(page_table_[static_cast<std::uint32_t>(gpu_page_table_.len())]);
    gpu_page_table_.set(index, page_table_[index]);
  }
  gpu_page_table_.upload(device, command_buffer);
  descriptors_.upload(device, command_buffer);
}

const VirtualTextureDescriptor& VirtualTextureSystem::descriptor(std::uint32_t id) const {
  if (id >= records_.size()) tavik_foundation::panic_index_out_of_bounds(id, records_.size());
  return descriptors_.get(id);
}

PageTableEntry VirtualTextureSystem::page_entry(std::uint32_t id, std::uint32_t mip, std::uint32_t x,
                                                std::uint32_t y) const {
  return page_table_entry(page_table_, descriptor(id), mip, x, y);
}

std::optional<CacheLayout> VirtualTextureSystem::cache_layout(std::uint32_t cache) const {
  if (cache >= kCacheFormatCount || !caches_[cache]) return std::nullopt;
  return caches_[cache]->layout;
}

const TileCache* VirtualTextureSystem::tile_cache(std::uint32_t cache) const {
  return cache < kCacheFormatCount && caches_[cache] ? &caches_[cache]->tiles : nullptr;
}

// A page still being loaded has a tile too, but it is not reported until published.
std::optional<std::uint32_t> VirtualTextureSystem::resident_tile(const PageKey& page) const {
  const auto found = resident_.find(page);
  if (found == resident_.end()) return std::nullopt;
  return found->second;
}

std::uint32_t VirtualTextureSystem::registered_count() const { return static_cast<std::uint32_t>(records_.size()); }

bool VirtualTextureSystem::tail_resident(std::uint32_t id) const { return id < records_.size() && records_[id].tail; }

void VirtualTextureSystem::write_entry(const Record& record, std::uint32_t mip, std::uint32_t x, std::uint32_t y,
                                       const PageTableEntry& entry) {
  map_page_table_entry(page_table_, record.descriptor(), mip, x, y, entry);
}

// Makes a loaded or drawn tile visible: it marks the tile resident, drops any retry of the page
// and writes an entry that finer levels inherit. The caller has already taken the page out of
// in_flight_.
void VirtualTextureSystem::publish_page(const PageKey& page, std::uint32_t tile) {
  const Record& record = record_at(page.slot);
  Cache& cache = cache_of(record);
  cache.tiles.set_resident(tile, page);
  resident_[page] = tile;
  declined_generated_.erase(page);
  const std::uint32_t b = border_of(record.source.format);
  // An offset that turns a texel of the level into a texel of the atlas, modulo 65536. For page 1
  // of 512 texels in column 2 of 520-texel tiles with a border of 4, it is 1040 + 4 - 512 = 532,
  // so level texel 522 lands on 1054, ten texels past the border. Negative offsets wrap and come
  // right again when added in 16 bits.
  const std::uint32_t x_off =
      (cache.col(tile) * cache.layout.tile_width + b - (page.x << record.layout.page_width_log2())) & 0xFFFF;
  const std::uint32_t y_off =
      (cache.row(tile) * cache.layout.tile_height + b - (page.y << record.layout.page_height_log2())) & 0xFFFF;
  // Read before the entry is overwritten: it counts pages whose place had nothing to show, not
  // even a coarser fallback.
  if (entry_mip(page_table_entry(page_table_, record.descriptor(), page.mip, page.x, page.y)) == kNoResidentMip) {
    ++stats_.published_unshown;
  }
  const PageTableEntry entry{{y_off << 16 | x_off, page.mip << 23 | cache.atlas_handles[cache.atlas(tile)],
                              cache.layout.atlas_height << 16 | cache.layout.atlas_width}};
  write_entry(record, page.mip, page.x, page.y, entry);
  ++stats_.published;
}

// The tail is a texture of its own and not a tile, so its entry has offset 0, the tail's own size
// and, from bit 27 up, its last mip. Once record.tail is set, further requests for the tail are
// dropped.
void VirtualTextureSystem::publish_tail(std::uint32_t id, std::shared_ptr<api::Texture> tail) {
  Record& record = record_at(id);
  const api::TextureCreateDesc& desc = tail->desc();
  const PageTableEntry entry{
      {0, (desc.mip_levels - 1) << 27 | record.layout.tail_mip() << 23 | (tail->render_handle().raw() & kHandleMask),
       desc.height << 16 | desc.width}};
  if (entry_mip(page_table_entry(page_table_, record.descriptor(), record.layout.tail_mip(), 0, 0)) == kNoResidentMip) {
    ++stats_.published_unshown;
  }
  write_entry(record, record.layout.tail_mip(), 0, 0, entry);
  record.tail = std::move(tail);
  ++stats_.published;
}

void VirtualTextureSystem::clear_page(const PageKey& page) {
  // The place falls back to its parent's entry, and finer places that showed this page follow.
  unmap_page_table_entry(page_table_, record_at(page.slot).descriptor(), page.mip, page.x, page.y);
}

// Asks for the whole last level. Called each frame by service, it also touches the pages already
// resident, which keeps them too young for eviction. For a texture with a tail, the last level
// lies in the tail, so this asks for that instead.
bool VirtualTextureSystem::hold_coarsest(std::uint32_t id) {
  const Record& record = record_at(id);
  const std::uint32_t level = record.source.mip_levels - 1;
  const auto extent = tavik_render_backend_api_types::mip_extent(record.source.width, record.source.height, level);
  return request_region(id, level, 0, 0, std::int64_t{extent.width} - 1, std::int64_t{extent.height} - 1);
}

// With a tail, its texture is the whole answer. Without one, each page of the last level must be
// resident, counted with the same rounding as axis_pages.
bool VirtualTextureSystem::coarsest_resident(std::uint32_t id) const {
  if (id >= records_.size()) return false;
  const Record& record = records_[id];
  if (record.has_tail()) return record.tail != nullptr;
  const std::uint32_t level = record.source.mip_levels - 1;
  const auto extent = tavik_render_backend_api_types::mip_extent(record.source.width, record.source.height, level);
  for (std::uint32_t y = 0; y < ceil_div(extent.height, 1u << record.layout.page_height_log2()); ++y) {
    for (std::uint32_t x = 0; x < ceil_div(extent.width, 1u << record.layout.page_width_log2()); ++x) {
      if (!resident_.contains(PageKey{id, level, x, y})) return false;
    }
  }
  return true;
}

bool VirtualTextureSystem::coarsest_levels_resident(bool generated_drawn) const {
  for (std::uint32_t id = 0; id < records_.size(); ++id) {
    // Without generated_drawn, generated textures are passed over, so that waiting for the
    // streamed ones does not depend on a generator having run.
    if (records_[id].generated() && !generated_drawn) continue;
    if (!coarsest_resident(id)) return false;
  }
  return true;
}

// Asks for the pages under an inclusive texel rectangle that may wrap round the level's edges, and
// returns true when all are resident already. Levels past the last are clamped, and an unknown id
// gives false.
bool VirtualTextureSystem::request_region(std::uint32_t id, std::uint32_t mip, std::int64_t x0, std::int64_t y0,
                                          std::int64_t x1, std::int64_t y1) {
  if (id >= records_.size()) return false;
  const Record& record = records_[id];
  const std::uint32_t level = std::min(mip, record.source.mip_levels - 1);
  // Levels from the tail on share one texture, so the rectangle does not matter and a single
  // request covers them.
  if (record.has_tail() && level >= record.layout.tail_mip()) {
    if (record.tail) return true;
    explicit_requests_.push_back(tail_request(id));
    return false;
  }
  const auto extent = tavik_render_backend_api_types::mip_extent(record.source.width, record.source.height, level);
  const std::vector<std::uint32_t> columns = axis_pages(x0, x1, extent.width, 1u << record.layout.page_width_log2());
  const std::vector<std::uint32_t> rows = axis_pages(y0, y1, extent.height, 1u << record.layout.page_height_log2());
  bool complete = true;
  for (const std::uint32_t y : rows) {
    for (const std::uint32_t x : columns) {
      const PageKey page{id, level, x, y};
      if (const auto found = resident_.find(page); found != resident_.end()) {
        // Resident pages are stamped with the current frame, so that a caller who repeats the
        // request keeps them from being evicted.
        cache_of(record).tiles.touch(found->second, frame_);
      } else {
        // Collected for the next decode_feedback, which drops duplicates; asking twice does no
        // harm.
        explicit_requests_.push_back(page_request(page));
        complete = false;
      }
    }
  }
  return complete;
}

void VirtualTextureSystem::take_generated_requests(
    std::string_view generator, const std::function<bool(std::string_view, const GeneratedTileRequest&)>& handler) {
  std::vector<GeneratedTileRequest> still_pending;
  // Every pending request is offered, whichever generator it belongs to. The handler has to return
  // true only for tiles it has drawn: those are published by finish_generated, and the rest stay
  // pending for another generator or are handed back there.
  for (const GeneratedTileRequest& request : std::exchange(pending_generated_, {})) {
    if (handler(generator, request)) {
      completed_generated_.push_back(request);
    } else {
      still_pending.push_back(request);
    }
  }
  pending_generated_ = std::move(still_pending);
}

// Tells a generator where in the atlas to draw a request and which part of the level it shows. A
// request belonging to another generator or a streamed texture gives nothing.
std::optional<GeneratedTileDestination> VirtualTextureSystem::generated_tile_destination(
    std::string_view generator, const GeneratedTileRequest& request) const {
  if (request.page.slot >= records_.size()) return std::nullopt;
  const Record& record = records_[request.page.slot];
  const auto* source = std::get_if<TileGenerator>(&record.source.source);
  if (!source || source->name != generator || !caches_[record.cache]) return std::nullopt;
  const Cache& cache = *caches_[record.cache];
  // Destination units are texels of the integer view, which are blocks for compressed formats: a
  // 520 x 264 tile becomes 130 x 66. Origin and level size stay in texels of the level.
  const std::uint32_t s = record.source.format.is_block_compressed() ? 2 : 0;
  const auto b = static_cast<std::int32_t>(border_of(record.source.format));
  const auto extent =
      tavik_render_backend_api_types::mip_extent(record.source.width, record.source.height, request.page.mip);
  return GeneratedTileDestination{
      .format = record.source.format,
      .params = source->params,
      .binding = record.cache * kMaxAtlases + cache.atlas(request.tile),
      .dest_x = cache.col(request.tile) * cache.layout.tile_width >> s,
      .dest_y = cache.row(request.tile) * cache.layout.tile_height >> s,
      .dest_width = cache.layout.tile_width >> s,
      .dest_height = cache.layout.tile_height >> s,
      .origin_x = static_cast<std::int32_t>(request.page.x << record.layout.page_width_log2()) - b,
      .origin_y = static_cast<std::int32_t>(request.page.y << record.layout.page_height_log2()) - b,
      .level_width = extent.width,
      .level_height = extent.height,
      .texture_id = request.page.slot,
      .level = request.page.mip,
  };
}

// Forgets all that was drawn or is waiting for this generator's textures, so later requests have
// the pages drawn anew. Retries, pending and completed requests and resident pages must all go, or
// an old result could still be published.
void VirtualTextureSystem::invalidate_generated(std::string_view generator) {
  for (std::uint32_t id = 0; id < records_.size(); ++id) {
    const Record& record = records_[id];
    const auto* source = std::get_if<TileGenerator>(&record.source.source);
    if (!source || source->name != generator || !caches_[record.cache]) continue;
    Cache& cache = *caches_[record.cache];
    std::erase_if(declined_generated_, [id](const auto& entry) { return entry.first.slot == id; });
    for (auto* list : {&pending_generated_, &completed_generated_}) {
      std::erase_if(*list, [&](const GeneratedTileRequest& request) {
        if (request.page.slot != id) return false;
        in_flight_.erase(request.page);
        // No entry has pointed at this tile for the request, so it can skip the quarantine.
        cache.tiles.free_now(request.tile);
        return true;
      });
    }
    // Collected beforehand because the loop below erases from resident_, which must not happen
    // while iterating over it.
    std::vector<std::pair<PageKey, std::uint32_t>> pages;
    for (const auto& [page, tile] : resident_) {
      if (page.slot == id) pages.emplace_back(page, tile);
    }
    // Coarse levels first, so finer pages fall back to what remains.
    std::ranges::sort(pages, [](const auto& a, const auto& b) { return a.first.mip > b.first.mip; });
    for (const auto& [page, tile] : pages) {
      clear_page(page);
      resident_.erase(page);
      // Unlike free_now above, this quarantines the tile: frames already under way may still
      // sample it through the previous page table.
      cache.tiles.release(tile);
    }
  }
}

void VirtualTextureSystem::record_latency(std::uint64_t request) {
  // Both maps are cleared here, so a page that is evicted and wanted again starts a new
  // measurement.
  last_requested_.erase(request);
  const auto first = first_requested_.find(request);
  if (first == first_requested_.end()) return;
  const FirstRequest started = first->second;
  first_requested_.erase(first);
  const std::uint32_t frames = frame_ - started.frame;
  const auto now_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - created_).count());
  // The smaller of the two times is subtracted, so an odd order gives 0 instead of a huge unsigned
  // difference.
  const double ms = static_cast<double>(now_us - std::min(now_us, started.time_us)) / 1000.0;
  if (frames >= kLatePageFrames) {
    TAVIK_DEBUG(kLogTarget, "{} arrived {} frames ({:.1f} ms) after its first request",
                is_tail(request) ? fmt::format("tail of {}", request_id(request))
                                 : fmt::format("page {} {} ({}, {})", request_id(request), page_of(request).mip,
                                               page_of(request).x, page_of(request).y),
                frames, ms);
  }
  ++stats_.lat[frame_bucket(frames)];
  ++stats_.lat_ms[ms_bucket(ms)];
  stats_.maxlat = std::max(stats_.maxlat, frames);
  stats_.maxlat_ms = std::max(stats_.maxlat_ms, static_cast<float>(ms));
}

void VirtualTextureSystem::complete_loads(api::CommandBuffer& command_buffer,
                                          tavik_asset_streamer::StorageQueue& queue) {
  // What the queue hands over in this pass is published. This must come before the loop over
  // batches, which treats any request still in flight as one that did not arrive.
  for (const std::uint64_t tag : queue.flush(command_buffer).tags) {
    record_latency(tag);
    const std::uint32_t id = request_id(tag);
    if (is_tail(tag)) {
      const auto loading = in_flight_tails_.find(id);
      // A tag whose request is no longer in flight has nothing to publish and is skipped.
      if (loading == in_flight_tails_.end()) continue;
      auto tail = std::move(loading->second);
      in_flight_tails_.erase(loading);
      if (id < records_.size()) publish_tail(id, std::move(tail));
      continue;
    }
    const PageKey page = page_of(tag);
    const auto loading = in_flight_.find(page);
    if (loading == in_flight_.end()) continue;
    const std::uint32_t tile = loading->second;
    in_flight_.erase(loading);
    publish_page(page, tile);
  }
  // Batches finish from the front. A request of a finished batch that is still in flight brought
  // no data: its tile goes back at once, and the page can be asked for again like any other.
  while (!batches_.empty() && queue.is_complete(batches_.front().ticket)) {
    for (const std::uint64_t request : batches_.front().requests) {
      if (is_tail(request)) {
        in_flight_tails_.erase(request_id(request));
        continue;
      }
      const PageKey page = page_of(request);
      const auto loading = in_flight_.find(page);
      if (loading == in_flight_.end()) continue;
      cache_of(record_at(page.slot)).tiles.free_now(loading->second);
      in_flight_.erase(loading);
    }
    batches_.pop_front();
  }
}

// Merges explicit requests, generated pages still to be drawn and GPU feedback into one list
// without duplicates, most urgent first. Along the way it stamps the tiles the feedback shows to
// be in use, which is what shields them from eviction.
std::vector<VirtualTextureSystem::Request> VirtualTextureSystem::decode_feedback() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  readback::collect_completed(feedback_readback_, [&](std::span<const std::uint32_t> words) {
    std::uint32_t used = 0;
    // Three words a slot: the request's claim, then the texture and its page.
    for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
      // Bit 31 of the second word marks a slot that was written; the remaining 31 bits are the
      // texture id.
      if ((words[i + 1] & 0x80000000u) == 0) continue;
      pairs.emplace_back(words[i + 1] & 0x7FFFFFFFu, words[i + 2]);
      ++used;
    }
    stats_.feedback_used = std::max(stats_.feedback_used, used);
    ++stats_.feedback_reads;
    stats_.rb_age_frames = feedback_readback_.last_latency_requests;
    stats_.rb_age_ms = feedback_readback_.last_latency_ms;
  });
  std::vector<Request> requests;
  for (const std::uint64_t request : std::exchange(explicit_requests_, {})) {
    requests.push_back({request, kExplicitPriority});
  }
  for (const auto& [page, frame] : declined_generated_) requests.push_back({page_request(page), kExplicitPriority});
  // Feedback reports an older frame, so tiles are stamped with that frame and not this one: at
  // frame 100 with an age of 2 the stamp is 97. The test keeps the first frames from wrapping
  // below 0.
  const std::uint32_t stamp = frame_ > stats_.rb_age_frames + 1 ? frame_ - stats_.rb_age_frames - 1 : 0;
  for (const auto& [id, packed] : pairs) {
    if (id >= records_.size()) continue;
    const Record& record = records_[id];
    // With no tail there may be nothing to fall back on, so the tail is requested in place of the
    // page. The page will turn up in later feedback if it is still wanted.
    if (record.has_tail() && !record.tail) {
      requests.push_back({tail_request(id), kTailPriority});
      continue;
    }
    const std::uint32_t mip = packed >> 24;
    const std::uint32_t x = packed & 0xFFF;
    const std::uint32_t y = (packed >> 12) & 0xFFF;
    // The coordinates come from the GPU and index the page table next, so anything outside the
    // level's grid is dropped.
    if (mip > record.layout.last_paged_mip() || x >= record.cols(mip) || y >= record.rows(mip)) continue;
    const std::uint32_t r = entry_mip(page_table_entry(page_table_, record.descriptor(), mip, x, y));
    // The entry shows level r, so the tile to keep is that ancestor: column 5 of level 0 shown
    // from level 2 is column 5 >> 2 = 1. Tails are left out because they occupy no cache tile.
    if (r < record.layout.tail_mip() && r >= mip) {
      const std::uint32_t shift = r - mip;
      const auto found = resident_.find(PageKey{id, r, x >> shift, y >> shift});
      if (found != resident_.end()) cache_of(record).tiles.touch(found->second, stamp);
    }
    if (r != mip) {
      // Priority is the number of levels missing, at most 7: a page wanted at level 0 and shown
      // from level 3 gets 3, so the blurriest places sharpen soonest.
      requests.push_back({std::uint64_t{id} << 32 | packed, r > mip ? std::min(r - mip, 7u) : 7u});
    }
  }
  std::unordered_map<std::uint64_t, bool> seen;
  std::vector<Request> unique;
  for (const Request& request : requests) {
    // The first occurrence wins. Explicit requests were added first, so a page also found in
    // feedback keeps the explicit priority.
    if (seen.emplace(request.value, true).second) unique.push_back(request);
  }
  stats_.requested = static_cast<std::uint32_t>(unique.size());
  // Stable, so requests of equal priority keep the order in which they were collected.
  std::ranges::stable_sort(unique, [](const Request& a, const Request& b) { return a.priority > b.priority; });
  return unique;
}

// Starts the loads for as many requests as tiles and queue allow. A refused request is only
// counted, not kept; it has to be asked for again in a later frame. Since the list is sorted, the
// less urgent ones are those that go without.
void VirtualTextureSystem::issue(api::Device& device, const std::vector<Request>& requests,
                                 tavik_asset_streamer::StorageQueue* queue) {
  std::vector<std::uint64_t> kept;
  const auto now_us = std::max<std::uint64_t>(
      1,
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - created_).count()));
  for (const Request& request : requests) {
    const std::uint32_t id = request_id(request.value);
    const bool tail = is_tail(request.value);
    const PageKey page = tail ? PageKey{} : page_of(request.value);
    if (tail) {
      if (in_flight_tails_.contains(id) || id >= records_.size() || records_[id].tail) continue;
    } else {
      ++stats_.mips[std::min<std::uint32_t>(page.mip, kMipBuckets - 1)];
      if (in_flight_.contains(page)) {
        ++stats_.hit_inflight;
        continue;
      }
      if (resident_.contains(page)) {
        ++stats_.hit_resident;
        continue;
      }
      // Erasing as it is counted means one eviction is reported as thrashing once, even if the
      // reload takes several attempts.
      if (recently_evicted_.erase(page) > 0) ++stats_.thrashed;
      if (id >= records_.size()) continue;
    }
    Record& record = records_[id];
    // Keeps the time of the first attempt across refusals, so latency covers the whole wait. The
    // line below renews the last request, which protects the entry from pruning.
    first_requested_.try_emplace(request.value, FirstRequest{frame_, now_us});
    last_requested_[request.value] = frame_;
    const std::uint32_t mips = record.source.mip_levels;
    const auto tile_index = tail ? (record.generated() ? std::nullopt : record.geometry.tail_tile_index(mips))
                                 : record.geometry.tile_index(mips, page.mip, page.x, page.y);
    // No index means the page holds no stored tile, or a tail was asked of a generated texture.
    if (!tile_index) continue;
    Cache& cache = cache_of(record);
    if (record.generated()) {
      // finish_generated empties this list in each service, so the limit holds per frame.
      if (pending_generated_.size() >= config_.max_generated_per_frame) {
        ++stats_.refused;
        ++stats_.refused_queue;
        continue;
      }
      // Failures to get a tile are counted separately from a full queue, because
      // evict_for_refusals acts on them.
      const auto tile = cache.tiles.allocate();
      if (!tile) {
        ++stats_.refused;
        ++stats_.refused_slot;
        continue;
      }
      pending_generated_.push_back({page, *tile});
      // Marks the page as taken, so that repeated feedback does not reserve a second tile while
      // the first is being filled.
      in_flight_[page] = *tile;
      ++stats_.issued;
      continue;
    }
    // Without a queue generated pages are still served; streamed ones wait.
    if (!queue) continue;
    const auto& bulk = std::get<BulkSource>(record.source.source);
    const std::uint64_t tile_bytes = record.geometry.tile_byte_size();
    // The bulk object is a row of equally large tiles, the tail being addressed by a tile index as
    // well, so an index times the tile size finds either.
    const StorageSource read =
        StorageSource::create(bulk.bulk, bulk.offset + std::uint64_t{*tile_index} * tile_bytes, tile_bytes);
    if (tail) {
      const std::uint32_t tail_mip = record.layout.tail_mip();
      const auto extent =
          tavik_render_backend_api_types::mip_extent(record.source.width, record.source.height, tail_mip);
      // One texture for all levels from the tail on: 1024 x 512 with 11 levels and its tail at 3
      // gives 128 x 64 with 8 levels.
      auto texture =
          device.create_texture(fmt::format("virtual texture tail {}", record.source.name),
                                texture_desc(record.source.format, extent.width, extent.height, mips - tail_mip));
      StorageDestination::TextureMips levels{texture, {}};
      for (const tavik_texture_asset::TailLevel& level : record.geometry.tail_layout(mips)) {
        levels.mips.push_back({level.offset, level.row_pitch});
      }
      // When the queue refuses, the new texture is let go and nothing is recorded, so the next
      // request starts afresh.
      if (!queue->enqueue(StorageRequest{StorageDestination{std::move(levels)}, read, request.value})) {
        ++stats_.refused;
        ++stats_.refused_queue;
        continue;
      }
      ++stats_.issued;
      in_flight_tails_[id] = std::move(texture);
      kept.push_back(request.value);
      continue;
    }
    const auto tile = cache.tiles.allocate();
    if (!tile) {
      ++stats_.refused;
      ++stats_.refused_slot;
      continue;
    }
    const std::uint32_t left = cache.col(*tile) * cache.layout.tile_width;
    const std::uint32_t top = cache.row(*tile) * cache.layout.tile_height;
    // The box spans the full bordered tile, right and bottom exclusive, since the stored tile
    // includes its borders.
    StorageDestination::Texture region{
        cache.atlases[cache.atlas(*tile)], static_cast<std::uint32_t>(record.geometry.bordered_row_pitch()),
        api::TextureBox{left, top, 0, left + cache.layout.tile_width, top + cache.layout.tile_height, 1}};
    if (!queue->enqueue(StorageRequest{StorageDestination{std::move(region)}, read, request.value})) {
      // The tile was reserved before the read was accepted; without this it would stay reserved
      // with nothing left to free it.
      cache.tiles.free_now(*tile);
      ++stats_.refused;
      ++stats_.refused_queue;
      continue;
    }
    ++stats_.issued;
    in_flight_[page] = *tile;
    kept.push_back(request.value);
  }
  // All reads of a frame share one ticket. The batch remembers their requests so that
  // complete_loads can tell which of them brought nothing.
  if (queue && !kept.empty()) batches_.push_back({queue->submit(), std::move(kept)});
}

// Makes room for later frames, not for this one, as evicted tiles sit in quarantine before they
// can be allocated. The number of refusals is summed over all caches, and each cache weighs it
// against its own free tiles.
void VirtualTextureSystem::evict_for_refusals() {
  const std::uint32_t refused = stats_.refused_slot;
  for (auto& cache : caches_) {
    if (!cache) continue;
    const std::uint32_t free = cache->tiles.free_count();
    const std::uint32_t capacity = cache->tiles.capacity();
    if (refused == 0 && free > 0) continue;
    const std::uint32_t shortfall = refused > free ? refused - free : 0;
    // Between a sixteenth and a quarter of the cache, and at least one tile. With 5766 tiles, 100
    // free and 2000 refused, the shortfall is 1900, cut to 1441; a small shortfall is raised to
    // 360, so that evictions come in batches.
    const std::uint32_t wanted = std::max(1u, std::max(capacity / 16, std::min(capacity / 4, shortfall)));
    if (free >= wanted) continue;
    for (const EvictedTile& evicted : cache->tiles.evict(wanted)) {
      if (evicted.page.slot >= records_.size()) continue;
      // The cache has given up the tile by now, so the entry must be redirected before this
      // frame's upload, or the GPU would go on reading a tile that will be reused.
      clear_page(evicted.page);
      resident_.erase(evicted.page);
      recently_evicted_[evicted.page] = frame_;
      ++stats_.evicted;
    }
  }
  stats_.resident = 0;
  for (const auto& cache : caches_) {
    if (cache) stats_.resident += cache->tiles.used();
  }
}

// Has to follow the generators' turn in the frame: completed requests are published, and whatever
// is still pending counts as declined.
void VirtualTextureSystem::finish_generated() {
  for (const GeneratedTileRequest& done : std::exchange(completed_generated_, {})) {
    const auto loading = in_flight_.find(done.page);
    if (loading == in_flight_.end()) continue;
    const bool same_tile = loading->second == done.tile;
    in_flight_.erase(loading);
    // The page may have been given another tile since; publishing this one would then show the
    // wrong contents.
    if (!same_tile) continue;
    record_latency(page_request(done.page));
    publish_page(done.page, done.tile);
  }
  // A request its generator did not take this frame gives its tile back and
  // is offered again each frame (it may have been asked for by one frame's
  // samples only) until drawn; the service gives it up kGeneratedRetryFrames
  // frames after it was first declined.
  for (const GeneratedTileRequest& cancelled : std::exchange(pending_generated_, {})) {
    const auto loading = in_flight_.find(cancelled.page);
    if (loading == in_flight_.end()) continue;
    const bool same_tile = loading->second == cancelled.tile;
    in_flight_.erase(loading);
    if (same_tile && cancelled.page.slot < records_.size() && caches_[records_[cancelled.page.slot].cache]) {
      caches_[records_[cancelled.page.slot].cache]->tiles.free_now(cancelled.tile);
    }
    // Keeps the frame of the first refusal when the page is declined again, so the retry limit
    // runs from there and the message appears once.
    if (declined_generated_.try_emplace(cancelled.page, frame_).second) {
      TAVIK_DEBUG(kLogTarget, "generated page {} {} ({}, {}) not drawn yet: offered again", cancelled.page.slot,
                  cancelled.page.mip, cancelled.page.x, cancelled.page.y);
    }
  }
}

// Gathers busy frames into one burst and logs a summary after eight quiet ones, in place of a line
// per frame.
void VirtualTextureSystem::settle_log(std::chrono::steady_clock::time_point now) {
  const bool active = stats_.requested > 0 || stats_.published > 0;
  if (active) {
    if (!burst_) {
      burst_ = std::make_unique<Burst>(Burst{frame_, frame_, now, now, stats_.published, stats_.requested,
                                             stats_.refused, stats_.maxlat, stats_.maxlat_ms});
    } else {
      burst_->last_frame = frame_;
      burst_->last_time = now;
      burst_->published += stats_.published;
      burst_->refused += stats_.refused;
      burst_->peak_requested = std::max(burst_->peak_requested, stats_.requested);
      burst_->worst_frames = std::max(burst_->worst_frames, stats_.maxlat);
      burst_->worst_ms = std::max(burst_->worst_ms, stats_.maxlat_ms);
    }
    return;
  }
  if (!burst_ || frame_ - burst_->last_frame < kSettleFrames) return;
  // Emptying burst_ here lets the next busy frame open a new one. Bursts that published nothing
  // are dropped without a line.
  const Burst closed = *std::exchange(burst_, nullptr);
  if (closed.published == 0) return;
  TAVIK_INFO(kLogTarget,
             "virtual texture settled: f={}..{} ({} frames, {:.1f} ms) published={} peak_requested={} refused={} "
             "worst_request_to_publish={} frames / {:.1f} ms",
             closed.start_frame, closed.last_frame, closed.last_frame - closed.start_frame,
             std::chrono::duration<double, std::milli>(closed.last_time - closed.start_time).count(), closed.published,
             closed.peak_requested, closed.refused, closed.worst_frames, closed.worst_ms);
}

void VirtualTextureSystem::record_feedback_readback(api::Device& device, api::CommandBuffer& command_buffer) {
  if (!feedback_) TAVIK_PANIC("created with a device");
  auto dma = command_buffer.begin_dma();
  // The buffer is created without contents and first cleared in frame 1, so a copy makes sense
  // from frame 2 on. The copy must be recorded before the fill below, which wipes the slots for
  // the next round.
  if (frame_ >= 2) readback::request(feedback_readback_, device, *dma, feedback_);
  dma->fill_buffer(feedback_, 0);
  command_buffer.end_dma(std::move(dma));
}

void VirtualTextureSystem::finish_statistics(tavik_asset_streamer::StorageQueue* queue) {
  const tavik_asset_streamer::StorageQueueStats counters =
      queue ? queue->stats() : tavik_asset_streamer::StorageQueueStats{};
  // The queue's counters are running totals, so a frame's share is the difference. If a counter
  // went down, as when a frame has no queue, the new value is taken as it stands.
  const auto since = [](std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : now; };
  stats_.reads = since(counters.reads, previous_queue_stats_.reads);
  stats_.read_bytes = since(counters.bytes_read, previous_queue_stats_.bytes_read);
  stats_.slow_reads = since(counters.slow_reads, previous_queue_stats_.slow_reads);
  stats_.requests_in_flight = counters.requests_in_flight;
  // Declined generated pages hold no tile but are still being offered, so they count as loading.
  stats_.loading = static_cast<std::uint32_t>(in_flight_.size() + declined_generated_.size());
  stats_.pending_bytes = counters.bytes_waiting_for_staging;
  const std::uint64_t read_us = since(counters.read_time_total_us, previous_queue_stats_.read_time_total_us);
  stats_.read_avg_ms =
      stats_.reads == 0 ? 0.0 : static_cast<double>(read_us) / 1000.0 / static_cast<double>(stats_.reads);
  stats_.read_max_ms = static_cast<double>(counters.read_time_max_us) / 1000.0;
  previous_queue_stats_ = counters;
  history_.push_back(stats_);
  while (history_.size() > kHistoryFrames) history_.pop_front();
  // The history is kept in every frame; the long line below is written at intervals, and only when
  // debug logging is on.
  if (stats_.registered == 0 || frame_ % kStatisticsInterval != 0 ||
      !tavik_foundation::log::enabled(tavik_foundation::log::Level::Debug, kLogTarget)) {
    return;
  }
  TAVIK_DEBUG(kLogTarget,
              "virtual texture: f={} t_ms={:.1f} dt_ms={:.2f} registered={} resident={} requested={} "
              "feedback_used={}/{} issued={} published={} evicted={} refused={} (slot={} queue={}) thrashed={} "
              "rb_age={}/{:.1f}ms lat[1,2,3,4,6,8,16,+]=[{}] maxlat={} lat_ms[8,16,33,66,133,266,533,+]=[{}] "
              "maxlat_ms={:.1f} table=used:{}/cap:{} outstanding={}                  mips=[{}] "
              "hit=resident:{}/inflight:{} io=reads:{}/avg_ms:{:.2f}/max_ms:{:.1f}/slow:{}                  "
              "queue=inflight:{}/pending_mb:{:.0f}/read_mb:{:.1f}",
              stats_.frame, stats_.t_ms, stats_.dt_ms, stats_.registered, stats_.resident, stats_.requested,
              stats_.feedback_used, feedback_capacity_, stats_.issued, stats_.published, stats_.evicted, stats_.refused,
              stats_.refused_slot, stats_.refused_queue, stats_.thrashed, stats_.rb_age_frames, stats_.rb_age_ms,
              fmt::join(stats_.lat, ", "), stats_.maxlat, fmt::join(stats_.lat_ms, ", "), stats_.maxlat_ms,
              page_table_.size(), config_.page_table_entries, first_requested_.size(), fmt::join(stats_.mips, ", "),
              stats_.hit_resident, stats_.hit_inflight, stats_.reads, stats_.read_avg_ms, stats_.read_max_ms,
              stats_.slow_reads, stats_.requests_in_flight, static_cast<double>(stats_.pending_bytes) / 1048576.0,
              static_cast<double>(stats_.read_bytes) / 1048576.0);
  for (std::uint32_t cache = 0; cache < kCacheFormatCount; ++cache) {
    if (!caches_[cache]) continue;
    const TileCache& tiles = caches_[cache]->tiles;
    TAVIK_DEBUG(kLogTarget, "  cache {}: {}/{} used, {} evictions, {} eviction refusals",
                cache_format_name(kCacheFormats[cache]), tiles.used(), tiles.capacity(), tiles.evictions(),
                tiles.eviction_refusals());
  }
}

// Runs one frame of streaming. Arrived loads are published first, then new requests are issued,
// room is made, generated tiles are drawn and settled, and the resulting entries are uploaded.
// Most steps read what an earlier one left behind, so their order is part of the contract.
void VirtualTextureSystem::service(api::Device& device, api::CommandBuffer& command_buffer,
                                   tavik_asset_streamer::StorageQueue* queue, GeneratedTileUpdate* terrain) {
  const auto scope = tavik_profiler::open_scope(scope_ids().service);
  // With no cache nothing has been registered and there is nothing to stream; the frame counter
  // stands still. The profiler scope is closed by hand, so each way out needs its own call.
  if (std::ranges::none_of(caches_, [](const auto& cache) { return cache != nullptr; })) {
    tavik_profiler::close_scope(scope);
    return;
  }
  ++frame_;
  const auto now = std::chrono::steady_clock::now();
  // These two outlive the reset below: registered changes only on registration, and resident is
  // recounted late in the frame.
  const std::uint32_t registered = stats_.registered;
  const std::uint32_t resident = stats_.resident;
  stats_ = VirtualTextureFrameStats{};
  stats_.frame = frame_;
  stats_.registered = registered;
  stats_.resident = resident;
  stats_.t_ms = std::chrono::duration<double, std::milli>(now - created_).count();
  stats_.dt_ms = last_service_ ? std::chrono::duration<float, std::milli>(now - *last_service_).count() : 0.0f;
  last_service_ = now;

  std::erase_if(recently_evicted_, [&](const auto& entry) { return frame_ - entry.second >= kRecentlyEvictedFrames; });
  std::erase_if(declined_generated_, [&](const auto& entry) {
    if (frame_ - entry.second < kGeneratedRetryFrames) return false;
    TAVIK_DEBUG(kLogTarget, "generated page {} {} ({}, {}) given up: not drawn in {} frames", entry.first.slot,
                entry.first.mip, entry.first.x, entry.first.y, kGeneratedRetryFrames);
    return true;
  });
  // Runs before any touch or allocation of this frame, so tiles whose quarantine ends now can be
  // handed out right away.
  for (auto& cache : caches_) {
    if (cache) cache->tiles.begin_frame();
  }
  while (!deferred_releases_.empty() && frame_ - deferred_releases_.front().frame >= kDeferredReleaseFrames) {
    deferred_releases_.pop_front();
  }
  if (frame_ % kPruneInterval == 0) {
    std::erase_if(first_requested_, [&](const auto& entry) {
      const auto last = last_requested_.find(entry.first);
      return last == last_requested_.end() || frame_ - last->second > kPruneAge;
    });
    // Drops the last-request times whose first-request time has just gone, so that the two maps
    // cover the same requests.
    std::erase_if(last_requested_, [&](const auto& entry) { return !first_requested_.contains(entry.first); });
  }
  // Published before feedback is decoded, so that pages arriving now count as resident and are not
  // requested a second time.
  if (queue) complete_loads(command_buffer, *queue);
  if (config_.hold_coarsest_levels) {
    // Comes before decode_feedback, which picks up the requests this adds in the same frame.
    for (std::uint32_t id = 0; id < records_.size(); ++id) hold_coarsest(id);
  }
  issue(device, decode_feedback(), queue);
  // Needs the refusals that issue has just counted.
  evict_for_refusals();
  // The tiles issued above are offered in this same frame. With no generator present they stay
  // pending, and finish_generated takes their tiles back.
  if (terrain && terrain->enabled()) terrain->update_tiles(device, command_buffer, *this);
  finish_generated();
  settle_log(now);
  record_feedback_readback(device, command_buffer);
  // After the last change to the page table in this frame, so that publications, evictions and
  // fallbacks reach the GPU together.
  flush_uploads(device, command_buffer);
  finish_statistics(queue);
  tavik_profiler::close_scope(scope);
}

}  // namespace tavik_virtual_texture
