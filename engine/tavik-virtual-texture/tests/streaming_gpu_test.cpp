// A tiled BC7 texture streamed through the "texture tiles" storage queue, or
// generated into the atlas through its unsigned-integer view, and sampled by a
// compute kernel in the render graph, frame after frame, on lavapipe: feedback
// brings the wanted pages in, lookups fall back to the best resident data
// meanwhile, and a small cache evicts stale tiles to make room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <set>
#include <thread>
#include <vector>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/device_removal_handler.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_texture_asset/tiling.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace tavik_virtual_texture {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace rg = tavik_render_graph;
using tavik_render_backend_api_types::CompressedFormat;
using testing::block_of;
using testing::block_texel;

const TextureFormat kBc7Linear = TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear);
// 2 x 2 pages of 512 x 256 at level 0, one page at levels 1 and 2, the tail from level 3.
constexpr std::uint32_t kWidth = 1024;
constexpr std::uint32_t kHeight = 512;
constexpr std::uint32_t kMips = 11;
constexpr std::uint32_t kNoData = 15;
constexpr int kMaxFrames = 300;

// The terrain's part for the tests: draws each offered tile with the test
// pattern through the atlas's R32G32B32A32_UINT view, in the service's
// command buffer.
class PatternGenerator final : public GeneratedTileUpdate {
 public:
  explicit PatternGenerator(std::shared_ptr<api::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  bool enabled() const override { return true; }
  void update_tiles(api::Device&, api::CommandBuffer& command_buffer, VirtualTextureSystem& system) override {
    const auto bindings = system.gpu_bindings();
    std::unique_ptr<api::ComputeCommandEncoder> encoder;
    system.take_generated_requests("terrain", [&](std::string_view name, const GeneratedTileRequest& request) {
      const auto destination = system.generated_tile_destination(name, request);
      if (!destination || !bindings) return false;
      const struct {
        std::uint32_t dest_x, dest_y, dest_width, dest_height;
        std::int32_t origin_x, origin_y;
        std::uint32_t level_width, level_height, level;
      } constants{destination->dest_x,      destination->dest_y,       destination->dest_width,
                  destination->dest_height, destination->origin_x,     destination->origin_y,
                  destination->level_width, destination->level_height, destination->level};
      auto set = api::DescriptorSet::create(
          api::DescriptorSetBuilder(pipeline_)
              .bind_rw_texture_format(0, bindings->textures[destination->binding], TextureFormat::R32g32b32a32Uint)
              .bind_constants(1, constants),
          command_buffer);
      if (!encoder) encoder = command_buffer.begin_compute();
      encoder->dispatch(pipeline_, set, (destination->dest_width + 7) / 8, (destination->dest_height + 7) / 8, 1);
      ++drawn;
      return true;
    });
    if (encoder) command_buffer.end_compute(std::move(encoder));
  }

  std::uint32_t drawn = 0;

 private:
  std::shared_ptr<api::Pipeline> pipeline_;
};

struct ProbeTexel {
  std::uint32_t value = 0;
  std::uint32_t level = 0;
};

class StreamingGpuTest : public testing::VirtualTextureGpuTest {
 public:
  void SetUp() override {
    testing::VirtualTextureGpuTest::SetUp();
    auto bulk = testing::StreamedBulk::create(device(), testing::tiled_bc7_bulk(kWidth, kHeight, kMips));
    ASSERT_TRUE(bulk.has_value());
    content_ = bulk->content;
    cid_ = bulk->cid;
    queue_ = bulk->queue;
  }
  void TearDown() override {
    if (pending_) run(rg::compile(std::move(*pending_)));
    pending_.reset();
    queue_.reset();
    testing::VirtualTextureGpuTest::TearDown();
  }

  std::uint32_t register_streamed(VirtualTextureSystem& system) {
    const auto id =
        system.register_texture(device(), {"bricks", kBc7Linear, BulkSource{cid_, 0}, kWidth, kHeight, kMips});
    EXPECT_EQ(id, 0u);
    return id.value_or(0);
  }

  // One frame: the service, then the probe kernel `pipeline` over `width` x
  // `height` texels of `mip` from (x0, y0) in the render graph, its push
  // constants ending in the feedback shift and then `more`; what the probe
  // wrote per texel.
  template <class Texel>
  std::vector<Texel> probe(VirtualTextureSystem& system, const char* pipeline, std::uint32_t mip, std::uint32_t x0,
                           std::uint32_t y0, std::uint32_t width, std::uint32_t height,
                           std::initializer_list<std::uint32_t> more, GeneratedTileUpdate* terrain) {
    service(system, queue_.get(), terrain);
    rg::RenderGraph graph = pending_ ? std::move(*pending_) : new_graph();
    pending_.reset();
    const auto bindings = system.gpu_bindings();
    EXPECT_TRUE(bindings && bindings->texture_count == 1);
    ImportedVirtualTextureBindings imported = import_bindings(*bindings, graph);
    EXPECT_TRUE(imported.active);
    rg::RenderGraphBuffer result = graph.create_buffer("probe result", std::uint64_t{width} * height * sizeof(Texel),
                                                       {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
    rg::PassBuilder pass(graph, "probe");
    pass = std::move(pass).read(imported.descriptors).read(imported.page_table).write(imported.feedback);
    for (const auto& texture : imported.textures) pass = std::move(pass).read(texture);
    std::vector<std::uint32_t> words{0, mip, x0 | y0 << 16, width | height << 16, bindings->feedback_shift};
    words.insert(words.end(), more);
    std::move(pass)
        .write(result)
        .push_constants(std::span<const std::uint32_t>(words))
        .dispatch(shaders().get_pipeline(pipeline), (width + 7) / 8, (height + 7) / 8, 1);
    const std::uint64_t readback = graph.enqueue_readback(std::span(&result, 1), {});
    run(rg::compile(std::move(graph)));
    pending_.emplace(new_graph());
    const auto contents = pending_->take_readback(readback);
    std::vector<Texel> texels(std::size_t{width} * height);
    EXPECT_TRUE(contents && contents->buffers.size() == 1);
    if (contents && contents->buffers.size() == 1) {
      std::memcpy(texels.data(), contents->buffers[0]->mapped_contents().data(), texels.size() * sizeof(Texel));
    }
    // Give the storage queue's readers a moment between frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return texels;
  }

  // One frame of the probe that looks texels up: each texel and its level.
  std::vector<ProbeTexel> frame(VirtualTextureSystem& system, std::uint32_t mip, std::uint32_t x0, std::uint32_t y0,
                                std::uint32_t width, std::uint32_t height, GeneratedTileUpdate* terrain = nullptr) {
    return probe<ProbeTexel>(system, "virtual-texture-probe", mip, x0, y0, width, height, {}, terrain);
  }

  // One frame as `frame`, probed through the frame's filtered lookup
  // instead: the RGBA `vtSampleLevel` gives at the centres of `width` x
  // `height` texels of `mip` from (x0, y0).
  std::vector<std::array<float, 4>> filtered_frame(VirtualTextureSystem& system, std::uint32_t mip, std::uint32_t x0,
                                                   std::uint32_t y0, std::uint32_t width, std::uint32_t height) {
    return probe<std::array<float, 4>>(system, "virtual-texture-filter-probe", mip, x0, y0, width, height, {}, nullptr);
  }

  // Every texel must be the texel of the level it came from (or no data);
  // returns whether all came from `mip`.
  static bool check_texels(const std::vector<ProbeTexel>& texels, std::uint32_t mip, std::uint32_t x0, std::uint32_t y0,
                           std::uint32_t width, std::set<std::uint32_t>& levels) {
    bool all_wanted = true;
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const ProbeTexel texel = texels[i];
      levels.insert(texel.level);
      all_wanted = all_wanted && texel.level == mip;
      if (texel.level == kNoData) continue;
      const std::uint32_t x = (x0 + static_cast<std::uint32_t>(i % width)) >> (texel.level - mip);
      const std::uint32_t y = (y0 + static_cast<std::uint32_t>(i / width)) >> (texel.level - mip);
      EXPECT_EQ(texel.value, block_texel(texel.level, x / 4, y / 4)) << "texel " << i << " from level " << texel.level;
      if (texel.value != block_texel(texel.level, x / 4, y / 4)) return false;
    }
    return all_wanted;
  }

  std::shared_ptr<cas::ContentStore> content_;
  cas::Cid cid_;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> queue_;
  std::optional<rg::RenderGraph> pending_;
};

TEST_F(StreamingGpuTest, SampledPagesArriveAfterAFewFramesOfFeedback) {
  VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 4096});
  register_streamed(system);
  // 64 x 64 texels across the corner where the four level-0 pages meet.
  std::set<std::uint32_t> levels;
  int frames = 0;
  bool done = false;
  while (!done && frames < kMaxFrames) {
    ++frames;
    done = check_texels(frame(system, 0, 480, 224, 64, 64), 0, 480, 224, 64, levels);
    if (HasFailure()) return;
  }
  ASSERT_TRUE(done) << "level 0 not resident after " << kMaxFrames << " frames";
  EXPECT_THAT(levels, ::testing::IsSupersetOf({kNoData, 3u, 0u})) << "nothing, then the tail, then the pages";
  EXPECT_GE(frames, 4) << "feedback takes a read-back before it is consumed";
  EXPECT_TRUE(system.tail_resident(0));
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(system.resident_tile({0, 0, x, y})) << x << " " << y;
  }
  EXPECT_EQ(system.tile_cache(1)->used(), 4u);
  std::uint32_t published = 0;
  for (const auto& stats : system.stats_history()) published += stats.published;
  EXPECT_EQ(published, 5u) << "the tail and four pages, each once";
}

// In a table of eight feedback slots the pages (0, 0) and (1, 1) of level 0
// hash to the same slot: each is still named in every read-back, and both
// come in.
TEST_F(StreamingGpuTest, PagesWhoseFeedbackSlotsMeetAreEachNamedInEveryReadBack) {
  VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 8});
  register_streamed(system);
  int frames = 0;
  for (bool done = false; !done && frames < kMaxFrames; ++frames) {
    std::set<std::uint32_t> levels;
    done = check_texels(frame(system, 0, 480, 224, 64, 64), 0, 480, 224, 64, levels);
    if (HasFailure()) return;
  }
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(system.resident_tile({0, 0, x, y})) << x << " " << y;
  }
  int reads = 0;
  for (const auto& stats : system.stats_history()) {
    if (stats.feedback_reads == 0) continue;
    ++reads;
    EXPECT_EQ(stats.feedback_used, 4u) << "a read-back names each of the four pages once";
  }
  EXPECT_GT(reads, 0);
}

TEST_F(StreamingGpuTest, ASmallCacheEvictsStaleTilesForNewPages) {
  // Three tiles: one per atlas.
  VirtualTextureSystem system(device(), {.cache_tiles = 3, .page_table_entries = 8192, .feedback_entries = 4096});
  register_streamed(system);
  std::set<std::uint32_t> levels;
  bool done = false;
  for (int frames = 0; !done && frames < kMaxFrames; ++frames) {
    done = check_texels(frame(system, 0, 480, 0, 64, 32), 0, 480, 0, 64, levels);  // pages (0, 0) and (1, 0)
    if (HasFailure()) return;
  }
  ASSERT_TRUE(done);
  ASSERT_EQ(system.tile_cache(1)->used(), 2u);

  // Now only the lower two pages are sampled: one fits the free tile, the
  // other waits until an upper page has gone unwanted long enough.
  done = false;
  std::uint32_t refused_slot = 0;
  for (int frames = 0; !done && frames < kMaxFrames; ++frames) {
    done = check_texels(frame(system, 0, 480, 256, 64, 32), 0, 480, 256, 64, levels);
    refused_slot += system.last_stats().refused_slot;
    if (HasFailure()) return;
  }
  ASSERT_TRUE(done) << "the lower pages never became resident";
  EXPECT_GT(refused_slot, 0u);
  EXPECT_GE(system.tile_cache(1)->evictions(), 1u);
  EXPECT_GE(system.tile_cache(1)->eviction_refusals(), 1u) << "young tiles are not taken";
  const bool upper_left = system.resident_tile({0, 0, 0, 0}).has_value();
  const bool upper_right = system.resident_tile({0, 0, 1, 0}).has_value();
  EXPECT_FALSE(upper_left && upper_right);
  for (std::uint32_t x = 0; x < 2; ++x) {
    if (!system.resident_tile({0, 0, x, 0})) {
      EXPECT_EQ(entry_mip(system.page_entry(0, 0, x, 0)), 3u) << "an evicted page falls back to the tail";
    }
  }
}

// A still view whose pages exactly fill the cache: every frame names them in
// feedback, so the service keeps them wanted. Once they are in, the view
// asks for nothing more, and though the cache has no free tile (which makes
// each service look for stale tiles to evict), it evicts nothing for three
// times the age at which an unwanted tile may go.
TEST_F(StreamingGpuTest, AStillViewWhosePagesFillTheCacheStopsAskingAndEvictsNothing) {
  // Four tiles (two atlases of two) for the four level-0 pages.
  VirtualTextureSystem system(device(), {.cache_tiles = 4, .page_table_entries = 8192, .feedback_entries = 4096});
  register_streamed(system);
  ASSERT_EQ(system.tile_cache(1)->capacity(), 4u);
  // Eight rows across the middle of the level: all four pages.
  const auto view = [&] { return frame(system, 0, 0, 252, kWidth, 8); };
  std::set<std::uint32_t> levels;
  bool done = false;
  for (int frames = 0; !done && frames < kMaxFrames; ++frames) {
    done = check_texels(view(), 0, 0, 252, kWidth, levels);
    if (HasFailure()) return;
  }
  ASSERT_TRUE(done) << "the view's pages never became resident";
  ASSERT_EQ(system.tile_cache(1)->free_count(), 0u) << "the view fills the cache";
  constexpr std::uint32_t kStillFrames = 3 * TileCache::kEvictionAge;
  for (std::uint32_t f = 0; f < kStillFrames; ++f) {
    std::set<std::uint32_t> still;
    EXPECT_TRUE(check_texels(view(), 0, 0, 252, kWidth, still)) << "still frame " << f;
    const VirtualTextureFrameStats& stats = system.last_stats();
    EXPECT_EQ(stats.requested, 0u) << "still frame " << f;
    EXPECT_EQ(stats.evicted, 0u) << "still frame " << f << ": a page in use was evicted";
    EXPECT_EQ(stats.published, 0u) << "still frame " << f;
    if (HasFailure()) return;
  }
  EXPECT_EQ(system.tile_cache(1)->evictions(), 0u);
}

// A view of eight pages before a cache of six: making room, the service
// takes the pages no view has used for longest first (an earlier view's
// pages before a later one's) and never one the view uses. Once the cache
// holds six of the view's pages the other two are refused and wait: nothing
// is evicted or arrives any more.
TEST_F(StreamingGpuTest, AViewLargerThanTheCacheEvictsTheLeastRecentlyUsedPagesAndNoneItUses) {
  // 4 x 4 pages at level 0; the fixture's queue reads this texture instead.
  constexpr std::uint32_t kBigWidth = 2048, kBigHeight = 1024, kBigMips = 12;
  auto big = testing::StreamedBulk::create(device(), testing::tiled_bc7_bulk(kBigWidth, kBigHeight, kBigMips));
  ASSERT_TRUE(big.has_value());
  queue_ = big->queue;
  VirtualTextureSystem system(device(), {.cache_tiles = 6, .page_table_entries = 8192, .feedback_entries = 4096});
  ASSERT_EQ(
      system.register_texture(device(), {"wall", kBc7Linear, BulkSource{big->cid, 0}, kBigWidth, kBigHeight, kBigMips}),
      0u);
  ASSERT_EQ(system.tile_cache(1)->capacity(), 6u);
  // Eight rows of texels from (x0, y0), `width` wide.
  struct View {
    std::uint32_t x0, y0, width;
    std::vector<PageKey> pages;
  };
  const View first{0, 100, 1024, {{0, 0, 0, 0}, {0, 0, 1, 0}}};
  const View second{1024, 100, 1024, {{0, 0, 2, 0}, {0, 0, 3, 0}}};
  View large{0, 508, kBigWidth, {}};  // across rows 1 and 2
  for (std::uint32_t y = 1; y <= 2; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) large.pages.push_back({0, 0, x, y});
  }
  const auto resident = [&](const std::vector<PageKey>& pages) {
    std::vector<PageKey> held;
    for (const PageKey& page : pages) {
      if (system.resident_tile(page)) held.push_back(page);
    }
    return held;
  };
  for (const View* view : {&first, &second}) {
    std::set<std::uint32_t> levels;
    bool done = false;
    for (int frames = 0; !done && frames < kMaxFrames; ++frames) {
      done = check_texels(frame(system, 0, view->x0, view->y0, view->width, 8), 0, view->x0, view->y0, view->width,
                          levels);
      if (HasFailure()) return;
    }
    ASSERT_TRUE(done) << "the view at " << view->x0 << " never became resident";
  }
  // Nothing is looked at until both views' pages are older than the eviction age.
  for (std::uint32_t f = 0; f < TileCache::kEvictionAge + 4; ++f) service(system, queue_.get());
  ASSERT_EQ(resident(first.pages).size() + resident(second.pages).size(), 4u);

  // The large view: every page that leaves is noted, in order.
  std::vector<PageKey> all = first.pages;
  all.insert(all.end(), second.pages.begin(), second.pages.end());
  all.insert(all.end(), large.pages.begin(), large.pages.end());
  std::vector<PageKey> evicted;
  std::uint32_t quiet = 0;  // frames in a row that neither evicted nor published
  constexpr std::uint32_t kQuiet = 2 * TileCache::kEvictionAge;
  for (int frames = 0; quiet < kQuiet && frames < kMaxFrames; ++frames) {
    const std::vector<PageKey> before = resident(all);
    std::set<std::uint32_t> levels;
    check_texels(frame(system, 0, large.x0, large.y0, large.width, 8), 0, large.x0, large.y0, large.width, levels);
    const std::vector<PageKey> after = resident(all);
    for (const PageKey& page : before) {
      if (std::ranges::find(after, page) == after.end()) evicted.push_back(page);
    }
    const VirtualTextureFrameStats& stats = system.last_stats();
    quiet = stats.evicted == 0 && stats.published == 0 ? quiet + 1 : 0;
    if (HasFailure()) return;
  }
  EXPECT_EQ(quiet, kQuiet) << "pages kept arriving or leaving";
  const auto names = [](const std::vector<PageKey>& pages) {
    std::string text;
    for (const PageKey& page : pages) text += fmt::format(" ({}, {})", page.x, page.y);
    return text;
  };
  ASSERT_EQ(evicted.size(), 4u) << "evicted:" << names(evicted);
  EXPECT_THAT(std::vector<PageKey>(evicted.begin(), evicted.begin() + 2),
              ::testing::UnorderedElementsAreArray(first.pages))
      << "the first view's pages go first, evicted:" << names(evicted);
  EXPECT_THAT(std::vector<PageKey>(evicted.begin() + 2, evicted.end()),
              ::testing::UnorderedElementsAreArray(second.pages))
      << "evicted:" << names(evicted);
  EXPECT_EQ(resident(large.pages).size(), 6u) << "the cache holds six of the view's pages";
  EXPECT_GE(system.tile_cache(1)->eviction_refusals(), kQuiet / 2) << "the two left over wait";
}

TEST_F(StreamingGpuTest, GeneratedTilesDrawnThroughTheUintViewAreSampled) {
  VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 4096});
  // 4096 x 4096 keeps four levels without a tail; 8 x 16 pages at level 0.
  const auto id =
      system.register_texture(device(), {"ground", kBc7Linear, TileGenerator{"terrain", {}}, 4096, 4096, 4});
  ASSERT_EQ(id, 0u);
  PatternGenerator terrain(shaders().get_pipeline("virtual-texture-generate-test"));
  std::set<std::uint32_t> levels;
  bool done = false;
  int frames = 0;
  while (!done && frames < kMaxFrames) {
    ++frames;
    // Across the corner of pages (0, 0), (1, 0), (0, 1) and (1, 1) of level 1.
    done = check_texels(frame(system, 1, 480, 224, 64, 64, &terrain), 1, 480, 224, 64, levels);
    if (HasFailure()) return;
  }
  ASSERT_TRUE(done) << "level 1 not resident after " << kMaxFrames << " frames";
  EXPECT_THAT(levels, ::testing::IsSupersetOf({kNoData, 1u}));
  EXPECT_EQ(terrain.drawn, 4u);
  EXPECT_EQ(system.tile_cache(1)->used(), 4u);
}

TEST_F(StreamingGpuTest, PagesTheQueueRefusesGiveTheirTilesBackTheSameFrame) {
  // A queue with one slot takes the first of four explicit page requests.
  auto narrow = tavik_asset_streamer::StorageQueue::create(device(), content_, {"texture tiles", 152064, 1, 1});
  ASSERT_TRUE(narrow.has_value());
  VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 64});
  const std::uint32_t id = register_streamed(system);
  EXPECT_FALSE(system.request_region(id, 0, 0, 0, kWidth - 1, kHeight - 1));
  service(system, narrow->get());
  EXPECT_EQ(system.last_stats().requested, 4u);
  EXPECT_EQ(system.last_stats().issued, 1u);
  EXPECT_EQ(system.last_stats().refused_queue, 3u);
  EXPECT_EQ(system.tile_cache(1)->used(), 1u) << "only the issued page holds a tile";
  EXPECT_EQ(system.tile_cache(1)->free_count(), system.tile_cache(1)->capacity() - 1);
}

// As the world's system does, the coarsest level is held from registration
// on: a map sampled before any feedback came back shows that level's texels
// (about the map's mean), never nothing; a generated one from its first
// frame, a streamed one as soon as its tail was read.
TEST_F(StreamingGpuTest, MapsSampledBeforeAnyFeedbackShowTheirCoarsestLevel) {
  const VirtualTextureConfig held{
      .cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 4096, .hold_coarsest_levels = true};
  {
    VirtualTextureSystem system(device(), held);
    // Four levels, the last 512 x 512.
    ASSERT_EQ(system.register_texture(device(), {"ground", kBc7Linear, TileGenerator{"terrain", {}}, 4096, 4096, 4}),
              0u);
    PatternGenerator terrain(shaders().get_pipeline("virtual-texture-generate-test"));
    std::set<std::uint32_t> levels;
    check_texels(frame(system, 0, 1000, 700, 64, 64, &terrain), 0, 1000, 700, 64, levels);
    EXPECT_EQ(levels, (std::set<std::uint32_t>{3}));
    EXPECT_TRUE(system.coarsest_resident(0));
  }
  {
    // Three tiles: the two held pages and one more. Two far-apart views take
    // turns at level 0; making room for the second takes the first view's
    // page, never a held one, though the held pages were drawn first.
    VirtualTextureConfig small = held;
    small.cache_tiles = 3;
    VirtualTextureSystem system(device(), small);
    ASSERT_EQ(system.register_texture(device(), {"ground", kBc7Linear, TileGenerator{"terrain", {}}, 4096, 4096, 4}),
              0u);
    PatternGenerator terrain(shaders().get_pipeline("virtual-texture-generate-test"));
    std::set<std::uint32_t> levels;
    for (const std::uint32_t x0 : {0u, 2048u}) {
      bool done = false;
      for (int frames = 0; frames < kMaxFrames && !done; ++frames) {
        done = check_texels(frame(system, 0, x0, 0, 64, 64, &terrain), 0, x0, 0, 64, levels);
        EXPECT_TRUE(system.coarsest_resident(0)) << "frame " << frames << " of the view at " << x0;
        if (HasFailure()) return;
      }
      EXPECT_TRUE(done) << "the view at " << x0;
    }
    EXPECT_GE(system.tile_cache(1)->evictions(), 1u);
  }
  VirtualTextureSystem system(device(), held);
  register_streamed(system);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!system.coarsest_resident(0) && std::chrono::steady_clock::now() < deadline) {
    service(system, queue_.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(system.coarsest_resident(0));
  std::set<std::uint32_t> levels;
  check_texels(frame(system, 0, 480, 224, 64, 64), 0, 480, 224, 64, levels);
  EXPECT_EQ(levels, (std::set<std::uint32_t>{3})) << "the tail, from level 3";
}

// The blocks of this file's filtering test: black and white by turns, along
// both axes and from level to level (solid BC7 blocks, decoding exactly).
std::array<std::byte, 16> checker_block(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
  const std::uint32_t c = ((bx + by + level) & 1) != 0 ? 127 : 0;
  return testing::solid_bc7_block(c, c, c, 127);
}
std::uint32_t checker_texel(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
  const std::uint32_t c = ((bx + by + level) & 1) != 0 ? 255 : 1;
  return c | c << 8 | c << 16 | 0xFFu << 24;
}

// The checkered texture's level `level` filtered linearly and repeated at
// `tex_coord`, as RGBA in 0..1: what a sampler would give there.
std::array<float, 4> pattern_bilinear(std::uint32_t level, std::array<double, 2> tex_coord) {
  const std::int64_t width = std::max(1u, kWidth >> level);
  const std::int64_t height = std::max(1u, kHeight >> level);
  const double px = tex_coord[0] * static_cast<double>(width) - 0.5;
  const double py = tex_coord[1] * static_cast<double>(height) - 0.5;
  const double fx = px - std::floor(px);
  const double fy = py - std::floor(py);
  const auto texel = [&](std::int64_t x, std::int64_t y) {
    x = ((x % width) + width) % width;
    y = ((y % height) + height) % height;
    return checker_texel(level, static_cast<std::uint32_t>(x / 4), static_cast<std::uint32_t>(y / 4));
  };
  const auto x = static_cast<std::int64_t>(std::floor(px));
  const auto y = static_cast<std::int64_t>(std::floor(py));
  std::array<float, 4> value{};
  for (std::uint32_t c = 0; c < 4; ++c) {
    const auto channel = [&](std::uint32_t packed) { return static_cast<double>((packed >> (8 * c)) & 0xFF) / 255.0; };
    const double top = channel(texel(x, y)) * (1 - fx) + channel(texel(x + 1, y)) * fx;
    const double bottom = channel(texel(x, y + 1)) * (1 - fx) + channel(texel(x + 1, y + 1)) * fx;
    value[c] = static_cast<float>(top * (1 - fy) + bottom * fy);
  }
  return value;
}

// The largest difference of any channel between what the probe read over
// `width` x `height` texels of level 0 from (x0, y0) and the checkered
// texture's `level` filtered there.
double largest_departure(const std::vector<std::array<float, 4>>& texels, std::uint32_t level, std::uint32_t x0,
                         std::uint32_t y0, std::uint32_t width) {
  double largest = 0.0;
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const std::array<double, 2> at{(x0 + static_cast<double>(i % width) + 0.5) / kWidth,
                                   (y0 + static_cast<double>(i / width) + 0.5) / kHeight};
    const std::array<float, 4> want = pattern_bilinear(level, at);
    for (std::size_t c = 0; c < 4; ++c) largest = std::max(largest, std::abs(double{texels[i][c]} - want[c]));
  }
  return largest;
}

// Before level 0's pages arrive the frame's filtered lookup of level 0
// (`vtSampleLevel`) finds only the tail (from level 3, texels 8 wide): it
// blends the tail's texels as a sampler filtering level 3 would, so the missing level shows blurred, not
// as flat squares 8 texels wide (the tail's texel under each texel, 125
// codes from that filter next to a block's edge); the lookup that asks still
// asks for level 0, whose pages then replace it.
TEST_F(StreamingGpuTest, FilteredLookupsBlendTheCoarserLevelTheyFallBackToAndStillAskForTheirOwn) {
  auto checkered =
      testing::StreamedBulk::create(device(), testing::tiled_bc7_bulk(kWidth, kHeight, kMips, checker_block));
  ASSERT_TRUE(checkered.has_value());
  content_ = checkered->content;
  cid_ = checkered->cid;
  queue_ = checkered->queue;
  VirtualTextureSystem system(
      device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 4096, .hold_coarsest_levels = true});
  register_streamed(system);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!system.coarsest_resident(0) && std::chrono::steady_clock::now() < deadline) {
    service(system, queue_.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(system.coarsest_resident(0));
  // 64 x 8 texels across the corner where the four level-0 pages meet: four
  // of the tail's blocks and the texels between them.
  constexpr std::uint32_t kX0 = 480;
  constexpr std::uint32_t kY0 = 252;
  constexpr std::uint32_t kAcross = 64;
  constexpr std::uint32_t kDown = 8;
  // Half a code.
  constexpr double kExact = 0.5 / 255.0;
  const double departure = largest_departure(filtered_frame(system, 0, kX0, kY0, kAcross, kDown), 3, kX0, kY0, kAcross);
  EXPECT_LT(departure, kExact) << "vtSampleLevel departs from level 3 filtered by " << departure * 255.0 << " codes";
  bool arrived = false;
  for (int frames = 0; frames < kMaxFrames && !arrived; ++frames) {
    arrived = largest_departure(filtered_frame(system, 0, kX0, kY0, kAcross, kDown), 0, kX0, kY0, kAcross) < kExact;
  }
  EXPECT_TRUE(arrived) << "level 0 did not replace the tail in " << kMaxFrames << " frames";
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(system.resident_tile({0, 0, x, y})) << x << " " << y;
  }
}

// The program records without command markers, so nothing else flushes the
// barriers between the uploads of one frame: each tile copied into an atlas
// and each level copied into a tail must be ordered before the next copy's
// change of the same image's layout.
TEST_F(StreamingGpuTest, TilesAndTailLevelsUploadedInOneFrameAreOrderedUnderTheProgramsRecording) {
  namespace removal = tavik_render_backend_api::device_removal_handler;
  const removal::TdrLogLevel before = removal::kTdrLogging.get();
  removal::kTdrLogging.set(removal::TdrLogLevel::Off);
  VirtualTextureSystem system(device(), {.cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 64});
  const std::array<std::uint32_t, 2> ids{register_streamed(system), 1};
  ASSERT_EQ(system.register_texture(device(), {"stones", kBc7Linear, BulkSource{cid_, 0}, kWidth, kHeight, kMips}),
            ids[1]);
  // Every level-0 page and the tail of both, asked for at once: the reads
  // land together and one frame uploads them all.
  const auto request_all = [&] {
    bool resident = true;
    for (const std::uint32_t id : ids) {
      resident = system.request_region(id, 0, 0, 0, kWidth - 1, kHeight - 1) && resident;
      resident = system.request_region(id, kMips - 1, 0, 0, 0, 0) && resident;
    }
    return resident;
  };
  request_all();
  service(system, queue_.get());
  ASSERT_EQ(system.last_stats().issued, 10u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queue_->stats().reads < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::uint32_t published = 0;
  while (published == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    service(system, queue_.get());
    published = system.last_stats().published;
  }
  removal::kTdrLogging.set(before);
  EXPECT_EQ(published, 10u) << "all uploads in one frame";
  EXPECT_TRUE(request_all());
}

// The loading phase waits on `coarsest_levels_resident`: a streamed texture
// counts once its tail was read, a generated one only where something draws
// its pages (without a terrain it would hold the start for ever), and once
// drawn only when its own coarsest level is in, not another texture's.
TEST_F(StreamingGpuTest, TheCoarsestLevelsAreResidentOnceEachStreamedAndDrawnTextureHoldsItsOwn) {
  VirtualTextureSystem system(
      device(),
      {.cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 4096, .hold_coarsest_levels = true});
  EXPECT_TRUE(system.coarsest_levels_resident(true)) << "nothing registered holds nothing back";
  register_streamed(system);
  // Four levels, the last 512 x 512: one page.
  ASSERT_EQ(system.register_texture(device(), {"ground", kBc7Linear, TileGenerator{"terrain", {}}, 4096, 4096, 4}), 1u);
  EXPECT_FALSE(system.coarsest_levels_resident(false));
  EXPECT_FALSE(system.coarsest_levels_resident(true));
  // Serviced with nothing to draw the generated pages: the streamed tail arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!system.coarsest_resident(0) && std::chrono::steady_clock::now() < deadline) {
    service(system, queue_.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(system.coarsest_resident(0));
  ASSERT_FALSE(system.coarsest_resident(1));
  EXPECT_TRUE(system.coarsest_levels_resident(false)) << "an undrawn generated texture is not waited for";
  EXPECT_FALSE(system.coarsest_levels_resident(true)) << "a drawn one is, until its own level is in";
  PatternGenerator terrain(shaders().get_pipeline("virtual-texture-generate-test"));
  for (int frames = 0; frames < kMaxFrames && !system.coarsest_resident(1); ++frames) {
    service(system, queue_.get(), &terrain);
  }
  ASSERT_TRUE(system.coarsest_resident(1));
  EXPECT_TRUE(system.coarsest_levels_resident(true));
  EXPECT_TRUE(system.coarsest_levels_resident(false));
}

}  // namespace
}  // namespace tavik_virtual_texture
