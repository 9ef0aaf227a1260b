#pragma once
// `VirtualTextureSystem`: lets shaders sample textures far larger than the GPU
// memory set aside for them. A registered texture is cut into pages; only the
// pages recent frames sampled stay resident, each in one tile of a per-format
// cache atlas, and a per-texture range of the GPU page table tells shaders
// where every page lives. Shaders name each page they sample in a GPU
// feedback table and fall back to the best coarser data where it is missing;
// once per frame `service` reads that feedback back, marks the named resident
// pages as wanted, loads the missing ones through the "texture tiles" storage
// queue or has a generator draw them, evicts the tiles nobody wanted lately
// (least recently wanted first) and rewrites the page table.
//
// The world owns the one instance; the material database and the terrain
// register textures and receive ids below 2^23 (never reused). Everything
// runs on the render thread; nothing locks. Failures are answers (`nullopt`,
// `false`) except broken invariants, which stop the program.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/request_readback.hpp"
#include "tavik_gpu_shared/retained_gpu_array.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_texture_asset/virtual_source.hpp"
#include "tavik_virtual_texture/cache_formats.hpp"
#include "tavik_virtual_texture/page_table.hpp"
#include "tavik_virtual_texture/tile_cache.hpp"

namespace tavik_virtual_texture {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kLogTarget = "tavik_virtual_texture::system";

// On: the world builds its configuration from the two toggles below and gives
// the "texture tiles" storage queue 2048 slots instead of 128.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kVirtualTextureBudgetOverride;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kVirtualTextureCacheTiles;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kVirtualTexturePageTableEntries;
// Handed to the shaders unchanged.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kVirtualTextureShaderMode;

struct VirtualTextureConfig {
  std::uint32_t cache_tiles = 1024;  // per cache; the R16 cache asks for at most 64
  std::uint32_t page_table_entries = 16777216;
  std::uint32_t feedback_entries = 65536;
  std::uint32_t max_generated_per_frame = 32;
  // Whether every texture's coarsest level is asked for from registration on
  // and kept resident (see `coarsest_resident`); the world's system does, so
  // its lookups always find data. Off, every page waits to be asked for.
  bool hold_coarsest_levels = false;
};

// What the world creates the system with: the coarsest levels held, the
// budgets read once from the toggles.
VirtualTextureConfig world_virtual_texture_config();
// The storage queue that feeds the system: "texture tiles", 151552-byte
// slots, 128 or (with the override) 2048 of them, 4 IO threads.
tavik_asset_streamer::StorageQueueDesc texture_tiles_queue_desc();

using tavik_texture_asset::BulkSource;
using tavik_texture_asset::TileGenerator;
using tavik_texture_asset::VirtualSource;

// A generated page waiting for its generator, with the tile reserved for it.
struct GeneratedTileRequest {
  PageKey page;
  std::uint32_t tile = 0;
};

// Where a generator draws one bordered tile (border included).
struct GeneratedTileDestination {
  TextureFormat format;
  std::array<std::uint32_t, 4> params{};
  std::uint32_t binding = 0;  // which of the 27 bound cache textures to write
  // In blocks for block-compressed formats, texels for R16.
  std::uint32_t dest_x = 0;
  std::uint32_t dest_y = 0;
  std::uint32_t dest_width = 0;
  std::uint32_t dest_height = 0;
  // The level texel that lands on the tile's first (border) texel.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t level_width = 0;
  std::uint32_t level_height = 0;
  std::uint32_t texture_id = 0;
  std::uint32_t level = 0;
};

inline constexpr std::uint32_t kBoundCacheTextures = 27;

struct VirtualTextureBindings {
  std::uint32_t feedback_shift = 0;
  std::uint32_t frame = 0;
  std::uint32_t shader_mode = 0;
  std::uint32_t texture_count = 0;  // 0: nothing is virtual yet
  std::shared_ptr<api::Buffer> descriptors;
  std::shared_ptr<api::Buffer> page_table;
  std::shared_ptr<api::Buffer> feedback;
  // Binding 3 x cache + n: atlas n of that cache, or its placeholder.
  std::array<std::shared_ptr<api::Texture>, kBoundCacheTextures> textures;
};

struct ImportedVirtualTextureBindings {
  std::uint32_t feedback_shift = 0;
  std::uint32_t frame = 0;
  std::uint32_t shader_mode = 0;
  std::uint32_t texture_count = 0;
  bool active = false;
  tavik_render_graph::RenderGraphBuffer descriptors;
  tavik_render_graph::RenderGraphBuffer page_table;
  tavik_render_graph::RenderGraphBuffer feedback;
  std::vector<tavik_render_graph::RenderGraphTexture> textures;  // in binding order
};

ImportedVirtualTextureBindings import_bindings(const VirtualTextureBindings& bindings,
                                               tavik_render_graph::RenderGraph& render_graph);

class VirtualTextureSystem;

// The terrain's side of generated tiles: when present and switched on, the
// service lets it draw the pending generated tiles each frame.
class GeneratedTileUpdate {
 public:
  virtual ~GeneratedTileUpdate() = default;
  virtual bool enabled() const = 0;
  virtual void update_tiles(api::Device& device, api::CommandBuffer& command_buffer, VirtualTextureSystem& system) = 0;
};

inline constexpr std::size_t kMipBuckets = 8;
inline constexpr std::size_t kLatencyBuckets = 8;

struct VirtualTextureFrameStats {
  std::uint32_t frame = 0;
  double t_ms = 0;
  float dt_ms = 0;
  std::uint32_t registered = 0;
  std::uint32_t resident = 0;
  std::uint32_t requested = 0;
  std::uint32_t feedback_used = 0;
  // The feedback read-backs this service took in: with none, `requested`
  // holds only what no frame's feedback asked for.
  std::uint32_t feedback_reads = 0;
  // Pages whose tiles are still on their way after this service, and
  // generated pages waiting to be offered to their generator again.
  std::uint32_t loading = 0;
  std::uint32_t issued = 0;
  std::uint32_t published = 0;
  // Of those, the pages (and tails) whose texels had no data of the texture
  // to fall back to before: the others refine a coarser level already shown.
  std::uint32_t published_unshown = 0;
  std::uint32_t evicted = 0;
  std::uint32_t refused = 0;
  std::uint32_t refused_slot = 0;
  std::uint32_t refused_queue = 0;
  std::uint32_t thrashed = 0;
  std::uint32_t hit_resident = 0;
  std::uint32_t hit_inflight = 0;
  std::uint32_t rb_age_frames = 0;
  float rb_age_ms = 0;
  std::array<std::uint32_t, kMipBuckets> mips{};
  std::array<std::uint32_t, kLatencyBuckets> lat{};
  std::uint32_t maxlat = 0;
  std::array<std::uint32_t, kLatencyBuckets> lat_ms{};
  float maxlat_ms = 0;
  // The storage queue's figures of this frame.
  std::uint64_t reads = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t slow_reads = 0;
  std::uint64_t requests_in_flight = 0;
  std::uint64_t pending_bytes = 0;
  double read_avg_ms = 0;
  double read_max_ms = 0;
};

// One cache's atlases and tile layout (texels include the border).
struct CacheLayout {
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint32_t tiles_per_atlas = 0;
  std::uint32_t atlas_count = 0;
  std::uint32_t atlas_width = 0;
  std::uint32_t atlas_height = 0;
  std::uint32_t total_tiles() const { return tiles_per_atlas * atlas_count; }
  friend constexpr bool operator==(const CacheLayout&, const CacheLayout&) = default;
};

// The atlas layout a cache of `format` gets when `tiles` are asked for.
CacheLayout plan_cache_layout(TextureFormat format, std::uint32_t tiles);

// The two shader-visible words of a texture's layout: dims and info.
struct TextureLayout {
  std::uint32_t dims = 0;
  std::uint32_t info = 0;
  std::uint32_t tail_mip() const { return info & 0xF; }
  std::uint32_t last_paged_mip() const { return (info >> 4) & 0xF; }
  std::uint32_t page_width_log2() const { return (info >> 8) & 0xF; }
  std::uint32_t page_height_log2() const { return (info >> 12) & 0xF; }
  std::uint32_t col_bits() const { return (info >> 16) & 0xF; }
  std::uint32_t row_bits() const { return (info >> 20) & 0xF; }
  std::uint32_t cache() const { return (info >> 24) & 0xF; }
  // Entries of the texture's page-table range.
  std::uint32_t page_table_length() const;
};

std::optional<TextureLayout> texture_layout(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels,
                                            TextureFormat format);

class VirtualTextureSystem {
 public:
  static constexpr std::uint32_t kDescriptorReservation = 524288;
  static constexpr std::uint32_t kStatisticsInterval = 120;
  static constexpr std::size_t kHistoryFrames = 512;

  VirtualTextureSystem(api::Device& device, const VirtualTextureConfig& config);
  VirtualTextureSystem(const VirtualTextureSystem&) = delete;
  VirtualTextureSystem& operator=(const VirtualTextureSystem&) = delete;
  ~VirtualTextureSystem();

  // The texture's id, or none when its format has no cache, a generated
  // texture would need a tail, or the page table has no room.
  std::optional<std::uint32_t> register_texture(api::Device& device, const VirtualSource& source);
  std::optional<VirtualTextureBindings> gpu_bindings() const;
  // Records pending page-table and descriptor changes, page table first.
  void flush_uploads(api::Device& device, api::CommandBuffer& command_buffer);
  // True when every page covering the texel rectangle of `mip` is resident;
  // the missing ones are requested.
  bool request_region(std::uint32_t id, std::uint32_t mip, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                      std::int64_t y1);
  // Whether all of the texture's coarsest level (its tail, or the last level
  // of a texture without one) is resident. With `hold_coarsest_levels` every
  // service requests what is missing of it and marks the rest wanted, so it
  // is never evicted and a lookup always finds data to fall back to.
  bool coarsest_resident(std::uint32_t id) const;
  // Whether every registered texture's coarsest level is resident; generated
  // textures count only when `generated_drawn` (something draws their pages).
  // True with nothing registered.
  bool coarsest_levels_resident(bool generated_drawn) const;
  // Offers each pending generated request to `handler`; accepted ones count as drawn.
  void take_generated_requests(std::string_view generator,
                               const std::function<bool(std::string_view, const GeneratedTileRequest&)>& handler);
  std::optional<GeneratedTileDestination> generated_tile_destination(std::string_view generator,
                                                                     const GeneratedTileRequest& request) const;
  void invalidate_generated(std::string_view generator);
  // The once-per-frame step.
  void service(api::Device& device, api::CommandBuffer& command_buffer, tavik_asset_streamer::StorageQueue* queue,
               GeneratedTileUpdate* terrain);

  // Read access for the world's tools and for tests.
  std::uint32_t frame() const { return frame_; }
  std::uint32_t registered_count() const;
  std::uint32_t feedback_capacity() const { return feedback_capacity_; }
  const VirtualTextureDescriptor& descriptor(std::uint32_t id) const;
  // The entry of page (x, y) at `mip` of texture `id`.
  PageTableEntry page_entry(std::uint32_t id, std::uint32_t mip, std::uint32_t x, std::uint32_t y) const;
  const PageTableEntry& page_table_entry_at(std::uint32_t index) const { return page_table_[index]; }
  std::uint32_t page_table_used() const { return page_table_.size(); }
  std::optional<CacheLayout> cache_layout(std::uint32_t cache) const;
  const TileCache* tile_cache(std::uint32_t cache) const;
  std::optional<std::uint32_t> resident_tile(const PageKey& page) const;
  bool tail_resident(std::uint32_t id) const;
  const VirtualTextureFrameStats& last_stats() const { return stats_; }
  const std::deque<VirtualTextureFrameStats>& stats_history() const { return history_; }

 private:
  struct Record;
  struct Cache;
  struct Burst;
  struct Request;

  Cache& create_cache(api::Device& device, std::uint32_t cache);
  Record& record_at(std::uint32_t id);
  Cache& cache_of(const Record& record);
  void write_entry(const Record& record, std::uint32_t mip, std::uint32_t x, std::uint32_t y,
                   const PageTableEntry& entry);
  void publish_page(const PageKey& page, std::uint32_t tile);
  void publish_tail(std::uint32_t id, std::shared_ptr<api::Texture> tail);
  void clear_page(const PageKey& page);
  void record_latency(std::uint64_t request);
  // Requests the texture's coarsest level where it is missing and marks the rest wanted.
  bool hold_coarsest(std::uint32_t id);

  void complete_loads(api::CommandBuffer& command_buffer, tavik_asset_streamer::StorageQueue& queue);
  std::vector<Request> decode_feedback();
  void issue(api::Device& device, const std::vector<Request>& requests, tavik_asset_streamer::StorageQueue* queue);
  void evict_for_refusals();
  void finish_generated();
  void settle_log(std::chrono::steady_clock::time_point now);
  void record_feedback_readback(api::Device& device, api::CommandBuffer& command_buffer);
  void finish_statistics(tavik_asset_streamer::StorageQueue* queue);

  VirtualTextureConfig config_;
  std::uint32_t feedback_capacity_;
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<VirtualTextureDescriptor> descriptors_;
  PageTable page_table_;
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<PageTableEntry> gpu_page_table_;
  std::array<std::unique_ptr<Cache>, 9> caches_;
  tavik_gpu_shared::request_readback::ReadbackRing feedback_readback_{"virtual texture feedback"};
  std::vector<Record> records_;

  std::unordered_map<PageKey, std::uint32_t, PageKeyHash> resident_;
  std::unordered_map<PageKey, std::uint32_t, PageKeyHash> in_flight_;
  std::unordered_map<std::uint32_t, std::shared_ptr<api::Texture>> in_flight_tails_;
  std::unordered_map<PageKey, std::uint32_t, PageKeyHash> recently_evicted_;
  struct FirstRequest {
    std::uint32_t frame = 0;
    std::uint64_t time_us = 0;
  };
  std::unordered_map<std::uint64_t, FirstRequest> first_requested_;
  std::unordered_map<std::uint64_t, std::uint32_t> last_requested_;
  std::vector<GeneratedTileRequest> pending_generated_;
  std::vector<GeneratedTileRequest> completed_generated_;
  // Generated pages their generator declined, with the frame it first did.
  std::unordered_map<PageKey, std::uint32_t, PageKeyHash> declined_generated_;
  std::vector<std::uint64_t> explicit_requests_;
  struct Batch {
    std::uint64_t ticket = 0;
    std::vector<std::uint64_t> requests;
  };
  std::deque<Batch> batches_;
  struct DeferredRelease {
    std::uint32_t frame = 0;
    std::shared_ptr<void> handle;
  };
  std::deque<DeferredRelease> deferred_releases_;

  std::shared_ptr<api::Buffer> feedback_;
  std::array<std::shared_ptr<api::Texture>, kBoundCacheTextures> placeholders_;
  std::array<std::shared_ptr<api::Buffer>, 2> placeholder_buffers_;

  std::uint32_t frame_ = 0;
  std::chrono::steady_clock::time_point created_;
  std::optional<std::chrono::steady_clock::time_point> last_service_;
  VirtualTextureFrameStats stats_;
  std::deque<VirtualTextureFrameStats> history_;
  tavik_asset_streamer::StorageQueueStats previous_queue_stats_;
  std::unique_ptr<Burst> burst_;
};

}  // namespace tavik_virtual_texture
