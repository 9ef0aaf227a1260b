// The virtual texture system on lavapipe: registration, caches and bindings,
// region requests, generated pages through the page table, and the per-frame
// logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_foundation::testing::capture_logs;
using tavik_render_backend_api_types::CompressedFormat;
using testing::AcceptingGenerator;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using SystemGpuTest = testing::VirtualTextureGpuTest;

// Block-compressed sRGB format shared by the paged textures in these tests, so registrations
// within one system land in the same cache, index 0. Its 4 x 4 texel blocks explain why
// destination sizes further down are a quarter of the tile's texel size.
const TextureFormat kSystemBc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);

// The level count is passed through as given. Callers pass full chains where the tail matters: 13
// levels for 4096 x 4096, 11 for 1024 x 512.
VirtualSource bulk(std::string name, TextureFormat format, std::uint32_t width, std::uint32_t height,
                   std::uint32_t mips) {
  return {std::move(name), format, BulkSource{}, width, height, mips};
}
VirtualSource generated(std::string name, std::uint32_t width, std::uint32_t height, std::uint32_t mips) {
  // The name `terrain` ties a texture to its drawer: `AcceptingGenerator`,
  // `generated_tile_destination` and `invalidate_generated` are given the same string. The four
  // numbers are opaque to the system and must come back unchanged in the tile's destination.
  return {std::move(name), kSystemBc7, TileGenerator{"terrain", {1, 2, 3, 4}}, width, height, mips};
}

// Sizes are rounded up, so tests see other numbers than these: 8 cache tiles become a capacity of
// 9, and 100 feedback entries become 128, the next power of two. The statistics test depends on
// both.
VirtualTextureConfig small_config() {
  return {.cache_tiles = 8, .page_table_entries = 4096, .feedback_entries = 100, .max_generated_per_frame = 32};
}

std::uint32_t mip_field(const PageTableEntry& entry) { return entry_mip(entry); }

TEST_F(SystemGpuTest, RegistrationCreatesCachesOnDemandAndHandsOutIdsInOrder) {
  VirtualTextureSystem system(device(), {.cache_tiles = 1024, .page_table_entries = 8192, .feedback_entries = 65536});
  EXPECT_EQ(system.feedback_capacity(), 65536u);
  // Bindings must be complete before any texture exists, so placeholders fill the table and cache
  // slots. The shift is the base-two logarithm of the feedback capacity: 65536 = 1 << 16.
  auto before = system.gpu_bindings();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->texture_count, 0u);
  EXPECT_EQ(before->feedback_shift, 16u);
  EXPECT_EQ(before->descriptors->name(), "virtual texture table placeholder 0");
  EXPECT_EQ(before->page_table->name(), "virtual texture table placeholder 1");
  EXPECT_EQ(before->textures[0]->name(), "virtual texture cache placeholder Bc7Srgb 0");
  // Atlas slots come in threes per cache format. Slot 3 is the first of Bc7Linear, and slot 26 = 8
  // x 3 + 2 is the third of R16. A change to the atlas count or format order moves these indices.
  EXPECT_EQ(before->textures[26]->name(), "virtual texture cache placeholder R16 2");
  EXPECT_EQ(mip_field(system.page_table_entry_at(0)), kNoResidentMip);

  capture_logs().clear();
  EXPECT_EQ(system.register_texture(device(), bulk("plain", TextureFormat::R8g8b8a8Unorm, 1024, 1024, 1)),
            std::nullopt);
  EXPECT_EQ(system.register_texture(
                device(), bulk("etc rgb", TextureFormat::compressed(CompressedFormat::Etc2RgbSrgb), 1024, 1024, 1)),
            std::nullopt);
  EXPECT_THAT(messages_containing(), IsEmpty()) << "formats without a cache are refused silently";

  // Still id 0, because the two refused registrations above consumed none. This first accepted Bc7
  // texture is what creates the cache.
  EXPECT_EQ(system.register_texture(device(), bulk("first", kSystemBc7, 4096, 4096, 13)), 0u);
  EXPECT_THAT(messages_containing("virtual texture cache Bc7Srgb"),
              ElementsAre("virtual texture cache Bc7Srgb: 3 atlas(es) of 372 tiles (16120x3168 each)"));
  // A tile is 520 x 264 texels: a 512 x 256 page plus a 4 texel border on each side. So 31 columns
  // give 16120 and 12 rows give 3168. One atlas holds 372 tiles, and the 1024 requested need
  // three, which raises the capacity to 1116.
  const auto layout = system.cache_layout(0);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->cols, 31u);
  EXPECT_EQ(layout->rows, 12u);
  EXPECT_EQ(system.tile_cache(0)->capacity(), 31u * 12u * 3u);
  // The null entry now names the first atlas.
  const PageTableEntry null_entry = system.page_table_entry_at(0);
  EXPECT_EQ(mip_field(null_entry), kNoResidentMip);
  // Table entry 0 is reserved as the null entry, so the first texture's entries start at 1.
  EXPECT_EQ(system.descriptor(0).page_table_base, 1u);

  capture_logs().clear();
  EXPECT_EQ(system.register_texture(device(), bulk("second", kSystemBc7, 1024, 512, 11)), 1u);
  EXPECT_THAT(messages_containing("virtual texture cache"), IsEmpty()) << "the cache is reused";
  // Tiles: 2 x 2 at level 0, one each at levels 1 and 2, and one for the tail, 7 in all. Table
  // entries are counted differently: the column counts of the levels plus one for the tail, times
  // the rows of level 0, so (2 + 1 + 1 + 1) << 1 = 10.
  EXPECT_THAT(messages_containing("virtual texture 1 `second`"),
              ElementsAre("virtual texture 1 `second`: 1024x512 Compressed(Bc7RgbaSrgb), 7 tiles, tail from mip 3, "
                          "10 page table entries"));

  // The real table, descriptors and atlases are expected in the bindings from here on, after the
  // flush. Formats without a registered texture keep their placeholders.
  flush(system);
  const auto after = system.gpu_bindings();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->texture_count, 2u);
  EXPECT_EQ(after->descriptors->name(), "virtual texture descs");
  EXPECT_EQ(after->page_table->name(), "virtual texture page table");
  for (std::uint32_t n = 0; n < 3; ++n) {
    const auto& atlas = after->textures[n];
    EXPECT_EQ(atlas->name(), fmt::format("virtual texture cache Bc7Srgb {}", n));
    EXPECT_EQ(atlas->desc().width, 16120u);
    EXPECT_EQ(atlas->desc().height, 3168u);
    EXPECT_EQ(atlas->desc().format, kSystemBc7);
  }
  EXPECT_EQ(after->textures[3]->name(), "virtual texture cache placeholder Bc7Linear 0");
  // The low 23 bits of entry word 1 carry the atlas's render handle. `null_entry` was read before
  // the second registration and still matches the atlas bound now.
  EXPECT_EQ(null_entry.words[1] & 0x7FFFFF, after->textures[0]->render_handle().raw() & 0x7FFFFF);
}

TEST_F(SystemGpuTest, RefusalsNameTheirCauseAndUseUpNoId) {
  // A deliberately tiny page table, so that one large texture exhausts it. A feedback size of 1 is
  // raised to 2.
  VirtualTextureSystem system(device(), {.cache_tiles = 4, .page_table_entries = 40, .feedback_entries = 1});
  EXPECT_EQ(system.feedback_capacity(), 2u);
  capture_logs().clear();
  // 4096 x 4096 BC7 would keep levels 4.. in its tail; a generated texture has none.
  EXPECT_EQ(system.register_texture(device(), generated("tailed", 4096, 4096, 13)), std::nullopt);
  EXPECT_THAT(messages_containing("refused"),
              ElementsAre("virtual texture `tailed` refused: a generated texture has no tail, so it stores "
                          "`tailless_mip_count` levels (4), not 13"));
  capture_logs().clear();
  // 8 x 16 pages at level 0: (8 + 4 + 2 + 1 + 1) << 4 = 256 entries do not fit 40.
  EXPECT_EQ(system.register_texture(device(), bulk("huge", kSystemBc7, 4096, 4096, 13)), std::nullopt);
  EXPECT_THAT(messages_containing("refused"),
              ElementsAre("virtual texture `huge` refused: the page table is out of entries (1 used of 40); raise "
                          "`virtual-texture-page-table-entries`"));
  // Both refusals left the table as it was, with just the null entry used, so these smaller
  // textures fit in the 40 entries and receive ids 0 and 1.
  EXPECT_EQ(system.register_texture(device(), generated("tailless", 1024, 1024, 2)), 0u);
  EXPECT_EQ(system.register_texture(device(), bulk("small", kSystemBc7, 1024, 512, 11)), 1u);
  EXPECT_EQ(system.registered_count(), 2u);
}

TEST_F(SystemGpuTest, WithoutTexturesTheServiceDoesNothing) {
  VirtualTextureSystem system(device(), small_config());
  capture_logs().clear();
  // The frame counter stays at 0 as well, so frame numbers in the statistics count from the first
  // service with a texture registered.
  for (int i = 0; i < 3; ++i) service(system);
  EXPECT_EQ(system.frame(), 0u);
  EXPECT_THAT(messages_containing(), IsEmpty());
}

TEST_F(SystemGpuTest, RegionRequestsCoverWrappedRectanglesAndAskTheTailForTailLevels) {
  // 4096 x 4096 with four levels: 8 x 16 pages of 512 x 256 at level 0, no tail.
  const struct {
    std::uint32_t mip;
    // Texel coordinates at the requested level, with both ends inclusive. They are signed and may
    // lie outside the level: x = -1 belongs to column 7 of 8, and 4200 / 512 = 8 wraps to column
    // 0.
    std::int64_t x0, y0, x1, y1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;  // (x, y) in request order
  } cases[] = {
      {0, 0, 0, 10, 10, {{0, 0}}},
      {0, 500, 250, 520, 260, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {0, 4000, 0, 4200, 0, {{0, 0}, {7, 0}}},   // crosses the right edge
      {0, -10, 0, -1, 0, {{7, 0}}},              // wraps left
      {2, -5000, 0, 5000, 0, {{0, 0}, {1, 0}}},  // wider than the level: every column once
      {9, 0, 0, 0, 0, {{0, 0}}},                 // clamped to the last level
  };
  for (const auto& c : cases) {
    // A new system per case, since pages made resident by an earlier case would not be issued
    // again and the list of taken pages would come out short.
    VirtualTextureSystem system(device(), small_config());
    const auto id = system.register_texture(device(), generated("ground", 4096, 4096, 4));
    ASSERT_EQ(id, 0u);
    // The result says whether the region is already resident. A false result also records the
    // request, which the next service turns into generator work; the same call after it returns
    // true.
    EXPECT_FALSE(system.request_region(*id, c.mip, c.x0, c.y0, c.x1, c.y1));
    AcceptingGenerator terrain("terrain");
    service(system, nullptr, &terrain);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;
    for (const GeneratedTileRequest& request : terrain.taken) {
      // The level count is 4, so level 3 is the last one and a request for level 9 is served from
      // it.
      EXPECT_EQ(request.page.mip, std::min(c.mip, 3u));
      pages.emplace_back(request.page.x, request.page.y);
    }
    EXPECT_EQ(pages, c.pages) << "mip " << c.mip << " x " << c.x0 << ".." << c.x1;
    EXPECT_EQ(system.last_stats().issued, c.pages.size());
    EXPECT_EQ(system.last_stats().published, c.pages.size());
    EXPECT_TRUE(system.request_region(*id, c.mip, c.x0, c.y0, c.x1, c.y1)) << "resident now";
  }
  // A bulk texture's tail levels ask for the tail only.
  VirtualTextureSystem system(device(), small_config());
  const auto id = system.register_texture(device(), bulk("tailed", kSystemBc7, 1024, 512, 11));
  ASSERT_EQ(id, 0u);
  // The tail of this texture starts at level 3, so level 5, 32 x 16 texels, has no pages of its
  // own. The rectangle spans that whole level.
  EXPECT_FALSE(system.request_region(*id, 5, 0, 0, 31, 15));
  EXPECT_FALSE(system.request_region(7, 0, 0, 0, 1, 1)) << "never registered";
}

TEST_F(SystemGpuTest, PublishedPagesShowThroughFinerLevelsUntilCleared) {
  VirtualTextureSystem system(device(), small_config());
  const auto id = system.register_texture(device(), generated("ground", 4096, 4096, 4));
  ASSERT_EQ(id, 0u);
  AcceptingGenerator terrain("terrain");
  // A single texel is enough to request its whole page.
  system.request_region(*id, 2, 0, 0, 0, 0);
  service(system, nullptr, &terrain);
  ASSERT_EQ(terrain.taken.size(), 1u);
  // Kept as a copy, because the same generator is serviced again below while this request is still
  // needed for the residency check after invalidation.
  const GeneratedTileRequest request = terrain.taken[0];
  EXPECT_EQ(request.page, (PageKey{0, 2, 0, 0}));

  // The destination covers the tile with its border, in blocks: 520 / 4 = 130 by 264 / 4 = 66.
  // Page (0, 0) begins at texel 0, so the border puts the origin at -4. The level width is 4096 >>
  // 2 = 1024.
  const auto destination = system.generated_tile_destination("terrain", request);
  ASSERT_TRUE(destination);
  const CacheLayout layout = *system.cache_layout(0);
  EXPECT_EQ(destination->binding, request.tile / layout.tiles_per_atlas);
  EXPECT_EQ(destination->dest_width, 130u) << "blocks";
  EXPECT_EQ(destination->dest_height, 66u);
  EXPECT_EQ(destination->origin_x, -4);
  EXPECT_EQ(destination->origin_y, -4);
  EXPECT_EQ(destination->level_width, 1024u);
  EXPECT_EQ(destination->params, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(system.generated_tile_destination("water", request)) << "another generator's name";

  const PageTableEntry published = system.page_entry(0, 2, 0, 0);
  EXPECT_EQ(mip_field(published), 2u);
  // Entry word 0: the offset from the page's texels to the tile's content in the atlas.
  const std::uint32_t tile_x = (request.tile % layout.tiles_per_atlas) % layout.cols * layout.tile_width;
  // The page starts at texel 0, so the offset reduces to the tile's left edge plus the 4 texel
  // border. A page further right would have its own start subtracted.
  EXPECT_EQ(published.words[0] & 0xFFFF, tile_x + 4);
  EXPECT_EQ(published.words[2], layout.atlas_height << 16 | layout.atlas_width);
  const struct {
    // The level 2 page covers 2 x 2 pages at level 1 and 4 x 4 at level 0, and these show it with
    // an identical entry. Pages just outside, such as (2, 0) at level 1 or (4, 0) at level 0, and
    // the coarser level 3 read 15, which means nothing resident.
    std::uint32_t mip, x, y, field;
  } after_publish[] = {{1, 0, 0, 2}, {1, 1, 1, 2},  {1, 2, 0, 15}, {0, 0, 0, 2},
                       {0, 3, 3, 2}, {0, 4, 0, 15}, {0, 0, 4, 15}, {3, 0, 0, 15}};
  for (const auto& c : after_publish) {
    const PageTableEntry entry = system.page_entry(0, c.mip, c.x, c.y);
    EXPECT_EQ(mip_field(entry), c.field) << c.mip << " " << c.x << " " << c.y;
    if (c.field == 2) {
      EXPECT_EQ(entry, published);
    }
  }
  EXPECT_TRUE(system.request_region(*id, 2, 0, 0, 0, 0));
  // These statistics still describe the last service; the region request in between does not reset
  // them.
  EXPECT_EQ(system.last_stats().published_unshown, 1u) << "nothing of the texture was resident";
  // A finer page over it refines what was shown.
  system.request_region(*id, 1, 0, 0, 0, 0);
  service(system, nullptr, &terrain);
  EXPECT_EQ(system.last_stats().published, 1u);
  EXPECT_EQ(system.last_stats().published_unshown, 0u) << "level 2 showed through level 1";

  // Takes effect at once, with no service in between: the page's own entry, the finer entries that
  // showed it, the residency record and the cache tiles are all cleared.
  system.invalidate_generated("terrain");
  EXPECT_EQ(mip_field(system.page_entry(0, 2, 0, 0)), 15u);
  EXPECT_EQ(mip_field(system.page_entry(0, 0, 3, 3)), 15u);
  EXPECT_FALSE(system.resident_tile(request.page));
  EXPECT_EQ(system.tile_cache(0)->used(), 0u);
  // A generated request nobody draws is cancelled and its tile returned the same frame.
  terrain.accept = false;
  // Level 1 was resident before the invalidation. That it is issued again shows the invalidation
  // really forgot it.
  system.request_region(*id, 1, 0, 0, 0, 0);
  service(system, nullptr, &terrain);
  EXPECT_EQ(system.last_stats().issued, 1u);
  EXPECT_EQ(system.last_stats().published, 0u);
  EXPECT_EQ(system.tile_cache(0)->used(), 0u);
}

// A page asked for in one frame only (one frame's jittered samples) whose
// generator cannot draw it yet (its inputs still loading) is offered again
// each frame, counted as loading, until drawn; one never drawn is given up.
TEST_F(SystemGpuTest, AGeneratedPageItsGeneratorDeclinesIsOfferedAgainUntilDrawn) {
  // The accepting service runs in the frame after the declined ones. With 31 declined it is frame
  // 32, the last in which the page is offered; with 32 declined it is frame 33, where the page has
  // already been given up.
  const struct {
    std::uint32_t declined_frames;
    bool drawn;  // within the frames served
  } cases[] = {{1, true}, {5, true}, {31, true}, {32, false}, {40, false}};
  for (const auto& c : cases) {
    VirtualTextureSystem system(device(), small_config());
    const auto id = system.register_texture(device(), generated("ground", 4096, 4096, 4));
    ASSERT_EQ(id, 0u);
    AcceptingGenerator terrain("terrain");
    terrain.accept = false;
    system.request_region(*id, 1, 0, 0, 0, 0);  // asked once
    for (std::uint32_t frame = 1; frame <= c.declined_frames; ++frame) {
      service(system, nullptr, &terrain);
      // Returning the tile each frame keeps a page that waits for its inputs from occupying cache
      // space for up to 32 frames.
      EXPECT_EQ(system.tile_cache(0)->used(), 0u) << "a declined page gives its tile back";
      // Offered in frames 1 to 32, given up at the start of frame 33.
      EXPECT_EQ(system.last_stats().loading, frame <= 32 ? 1u : 0u) << c.declined_frames << " frame " << frame;
      EXPECT_EQ(system.last_stats().requested, frame <= 32 ? 1u : 0u) << c.declined_frames << " frame " << frame;
    }
    terrain.accept = true;
    service(system, nullptr, &terrain);
    EXPECT_EQ(terrain.taken.size(), c.drawn ? 1u : 0u) << c.declined_frames;
    EXPECT_EQ(system.resident_tile(PageKey{0, 1, 0, 0}).has_value(), c.drawn) << c.declined_frames;
    EXPECT_EQ(system.last_stats().loading, 0u);
    // One more service, because the statistics of the frame that drew the page still count its
    // request.
    service(system, nullptr, &terrain);
    EXPECT_EQ(system.last_stats().requested, 0u) << "nothing asks once it is drawn or given up";
  }
}

TEST_F(SystemGpuTest, GeneratedRequestsBeyondTheFrameLimitAreRefused) {
  VirtualTextureConfig config = small_config();
  config.max_generated_per_frame = 2;
  // Room for far more than the four requested pages, so the refusals can come just from the limit
  // of two per frame. The equal `refused_queue` count confirms that cause.
  config.cache_tiles = 64;
  VirtualTextureSystem system(device(), config);
  const auto id = system.register_texture(device(), generated("ground", 4096, 4096, 4));
  AcceptingGenerator terrain("terrain");
  // The right end is inclusive: 2047 / 512 = 3, so columns 0 to 3.
  system.request_region(*id, 0, 0, 0, 2047, 0);  // four pages
  service(system, nullptr, &terrain);
  EXPECT_EQ(terrain.taken.size(), 2u);
  EXPECT_EQ(system.last_stats().refused, 2u);
  EXPECT_EQ(system.last_stats().refused_queue, 2u);
}

TEST_F(SystemGpuTest, LogsStatisticsEvery120FramesAndSettlesBursts) {
  VirtualTextureSystem system(device(), small_config());
  const auto id = system.register_texture(device(), generated("ground", 4096, 4096, 4));
  AcceptingGenerator terrain("terrain");
  capture_logs().clear();
  // One page published in frame 1 forms the whole burst, which is why the log line gives f=1..1
  // with a length of 0 frames.
  system.request_region(*id, 3, 0, 0, 0, 0);
  service(system, nullptr, &terrain);  // frame 1: published
  for (std::uint32_t frame = 2; frame <= 8; ++frame) service(system, nullptr, &terrain);
  EXPECT_THAT(messages_containing("settled"), IsEmpty()) << "seven quiet frames";
  service(system, nullptr, &terrain);  // frame 9: eight quiet frames close the burst
  EXPECT_THAT(messages_containing("settled"),
              ElementsAre(::testing::StartsWith("virtual texture settled: f=1..1 (0 frames, 0.0 ms) published=1 "
                                                "peak_requested=1 refused=0 worst_request_to_publish=0 frames")));
  while (system.frame() < 119) service(system, nullptr, &terrain);
  EXPECT_THAT(messages_containing("virtual texture: f="), IsEmpty());
  // Frame 120, the first multiple of the logging interval. The loop before it stops at 119 to show
  // that nothing is logged early.
  service(system, nullptr, &terrain);
  EXPECT_THAT(messages_containing("virtual texture: f="),
              ElementsAre(::testing::AllOf(HasSubstr("virtual texture: f=120 "), HasSubstr(" registered=1 resident=1 "),
                                           HasSubstr("feedback_used=0/128 "))));
  // The one used tile is the page from frame 1, which stays resident through the idle frames; 9 is
  // the rounded capacity.
  EXPECT_THAT(messages_containing("  cache "),
              ElementsAre("  cache Bc7Srgb: 1/9 used, 0 evictions, 0 eviction refusals"));
  // One record per serviced frame, including the idle ones.
  EXPECT_EQ(system.stats_history().size(), 120u);
}

}  // namespace
}  // namespace tavik_virtual_texture
