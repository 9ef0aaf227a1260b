// The irradiance clipmap: level origins that follow the camera, scroll
// offsets, constants records and the passes an update plans.

#include "tavik_global_illumination/clipmap_cache.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_global_illumination/clipmap_pass_names.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace {

using namespace tavik_global_illumination;
using Quality = GlobalIlluminationQualitySettings;
using Groups = std::array<std::uint32_t, 3>;

// Used as a broken camera coordinate. It has to count as 0, so at resolution 32 the origin is
// still -16.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps the order of the plan, so a comparison of names also checks the order of the passes. The
// views refer to the text of each pass and copy nothing. One caller below hands in a temporary
// plan, so that text has to outlive the vector.
std::vector<std::string_view> names(const std::vector<ClipmapPass>& passes) {
  std::vector<std::string_view> out;
  for (const auto& pass : passes) out.push_back(pass.name);
  return out;
}

// Returns the first pass of that name, or null when the plan has none. The pointer leads into the
// given vector, so the plan must stay alive and unchanged while it is used. The ray test also
// subtracts plan.data() from it to get the position of the pass.
const ClipmapPass* find(const std::vector<ClipmapPass>& passes, std::string_view name) {
  for (const auto& pass : passes) {
    if (pass.name == name) return &pass;
  }
  return nullptr;
}

// An origin is the camera's cell, camera / (cell_size × 2^level) rounded down, minus half the
// resolution. With cells of 0.16, the coordinate 5.2 lies in cell 32 at level 0 and gives 16; at
// level 1 it lies in cell 16 and gives 0; at level 2 in cell 8 and gives -8. Rounding goes down
// and not towards zero, so -0.01 lies in cell -1 and gives -17. An odd resolution halves down, 31
// to 15.
TEST(ClipmapCache, LevelsKeepTheCameraInTheirMiddleCell) {
  const struct {
    Float3 camera;
    std::uint32_t resolution;
    std::uint32_t level;
    Int3 origin;
  } cases[] = {
      {{0, 0, 0}, 32, 0, {-16, -16, -16}},
      {{0, 0, 0}, 32, 13, {-16, -16, -16}},
      {{0.17f, -0.01f, 5.2f}, 32, 0, {-15, -17, 16}},
      {{0.17f, -0.01f, 5.2f}, 32, 1, {-16, -17, 0}},
      {{0.17f, -0.01f, 5.2f}, 32, 2, {-16, -17, -8}},
      {{kNaN, 0, kNaN}, 32, 0, {-16, -16, -16}},
      {{kNaN, 0, 0}, 31, 9, {-15, -15, -15}},
      // Far positions saturate before the wrapping subtraction.
      {{1e30f, -1e30f, 0}, 32, 0, {INT32_MAX - 16, INT32_MAX - 15, -16}},
  };
  // In the far case 1e30 clamps to INT32_MAX and loses 16, while -1e30 clamps to INT32_MIN, from
  // which taking 16 wraps round to INT32_MAX - 15. The subtraction must therefore use wrapping
  // arithmetic, as signed overflow is undefined.
  for (const auto& c : cases) {
    ClipmapSettings settings;
    settings.resolution = c.resolution;
    const Int3 origin{level_origin(c.camera[0], settings.cell_size, c.resolution, c.level),
                      level_origin(c.camera[1], settings.cell_size, c.resolution, c.level),
                      level_origin(c.camera[2], settings.cell_size, c.resolution, c.level)};
    EXPECT_EQ(origin, c.origin) << c.camera[0] << ", " << c.camera[1] << ", " << c.camera[2] << " level " << c.level;
  }
}

// Takes one cache through two updates. move_levels sets the new origins and camera and keeps the
// old ones beside them, and finish_update then turns the current ones into the previous ones. The
// constants of an update have to be read between the two calls, while both states are still apart.
TEST(ClipmapCache, UpdatesCarryOriginsScrollOffsetsAndCamerasInTheirConstants) {
  tavik_render_graph::testing::TestDevice device;
  tavik_render_graph::RenderGraphPersistentStore store(device);
  // Three keys are taken first, so the cache's handles must start at 3. That shows they come from
  // the shared store and not from a fixed range.
  store.allocate_persistent_handles(3);
  ClipmapCache cache(store);
  const std::vector<std::uint64_t> keys{cache.clipmap_handle.key,
                                        cache.lifetime_handle.key,
                                        cache.entry_origins_handle.key,
                                        cache.allocation_handle.key,
                                        cache.cache_data_handle.key,
                                        cache.shadow_mask_handle.key,
                                        cache.spherical_harmonics_handle.key,
                                        cache.determinism_locations_handle.key};
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  // The next free key is 11, so the constructor took exactly the eight handles listed above.
  EXPECT_EQ(store.allocate_persistent_handles(1)[0].key, 11u);

  const ClipmapSettings settings;
  cache.move_levels({0, 0, 0}, 7, settings);
  // An offset is the new origin minus the previous one. Before the first move the previous origins
  // are zero, so each level reports its whole origin as the scroll.
  for (const Int3& offset : cache.scroll_offsets()) EXPECT_EQ(offset, (Int3{-16, -16, -16}));
  cache.finish_update();

  cache.move_levels({0.17f, -0.01f, 5.2f}, 8, settings);
  const auto offsets = cache.scroll_offsets();
  // Level 0 went from -16, -16, -16 to -15, -17, 16, which gives 1, -1, 32. Cells at level 2 are
  // four times as wide, so the same move shifts its z by only 8, from -16 to -8.
  EXPECT_EQ(offsets[0], (Int3{1, -1, 32}));
  EXPECT_EQ(offsets[2], (Int3{0, -1, 8}));
  // The second move is not finished yet, so the previous origins are still those of the first one.
  EXPECT_EQ(cache.previous_origins()[0], (Int3{-16, -16, -16}));

  const ClipmapUpdateConstants update = cache.update_constants(settings);
  EXPECT_EQ(update.camera_position, (Float3{0.17f, -0.01f, 5.2f}));
  EXPECT_EQ(update.previous_camera_position, (Float3{0, 0, 0}));
  EXPECT_EQ(update.scroll_offsets, offsets);
  cache.finish_update();
  // After finish_update the camera of the last move serves as the previous one, ready for the next
  // frame.
  EXPECT_EQ(cache.update_constants(settings).previous_camera_position, (Float3{0.17f, -0.01f, 5.2f}));

  ClipmapSettings checked = settings;
  checked.determinism_check = true;
  const ClipmapCacheConstants constants = cache.constants(checked);
  // The record is read as raw words to pin its layout and not just its values: moving a member
  // fails here. Word 0 is the cell size as a float, word 1 the resolution, word 5 the number given
  // to the last move_levels call and word 6 the determinism flag.
  std::uint32_t words[7];
  std::memcpy(words, &constants, sizeof(words));
  float cell_size = 0;
  std::memcpy(&cell_size, &words[0], 4);
  EXPECT_EQ(cell_size, 0.16f);
  EXPECT_EQ(words[1], 32u);
  EXPECT_EQ(words[5], 8u);
  EXPECT_EQ(words[6], 1u);
}

// The clipmap has 14 levels of resolution³ words, hence 56 bytes for each cell of one level: 32768
// × 56 = 1835008. Update groups are resolution / 4 rounded up on each axis, and x is multiplied by
// the 14 levels: 33 gives 9 groups, and 9 × 14 = 126. Resolutions 30 and 31 round up to the same 8
// groups as 32.
TEST(ClipmapCache, BuffersAndUpdateGroupsFollowTheResolution) {
  const struct {
    std::uint32_t resolution;
    Groups groups;
    std::uint64_t clipmap_bytes;
    // Blocks of 256 words, the last one partly filled, in rows of 64.
    std::uint32_t asked_blocks;
    Groups asked_groups;
  } cases[] = {
      {32, {112, 8, 8}, 32768ull * 56, 1792, {64, 28, 1}},
      {30, {112, 8, 8}, 27000ull * 56, 1477, {64, 24, 1}},
      {31, {112, 8, 8}, 29791ull * 56, 1630, {64, 26, 1}},
      {33, {126, 9, 9}, 35937ull * 56, 1966, {64, 31, 1}},
  };
  // Asked blocks are resolution³ × 14 / 256 rounded up: 27000 × 14 = 378000 words fill 1476.6
  // blocks, so 1477 are needed. At 64 groups in a row these take 24 rows, since 23 hold only 1472.
  // Rounding down at either step would leave the last cells out.
  for (const auto& c : cases) {
    EXPECT_EQ(update_clipmap_groups(c.resolution), c.groups) << c.resolution;
    EXPECT_EQ(clipmap_buffer_size(c.resolution), c.clipmap_bytes) << c.resolution;
    EXPECT_EQ(asked_cell_blocks(c.resolution), c.asked_blocks) << c.resolution;
    EXPECT_EQ(asked_cell_groups(c.resolution), c.asked_groups) << c.resolution;
  }
}

// The ray passes launch from the arguments the listing pass writes: each form
// and ray kind its own three words of the one argument buffer, so that an
// inline pass never reads a pipeline's launch width as its group count.
TEST(ClipmapCache, RayCountsAreBoundedAndTheRayPassesLaunchIndirectly) {
  // Rays per entry are held between 1 and 16: 0 becomes 1, while 20 and 40 become 16. The offsets
  // divide the argument buffer as inline validation 0, inline diffuse 12, pipeline validation 24
  // and pipeline diffuse 36.
  const struct {
    std::uint32_t rays;
    bool ray_query;
    ClipmapRays kind;
    ClipmapPassKind pass_kind;
    std::uint32_t rays_per_entry;
    std::uint64_t arguments_offset;
  } cases[] = {
      {0, true, ClipmapRays::Diffuse, ClipmapPassKind::DispatchIndirect, 1, 12},
      {4, true, ClipmapRays::Diffuse, ClipmapPassKind::DispatchIndirect, 4, 12},
      {20, true, ClipmapRays::Diffuse, ClipmapPassKind::DispatchIndirect, 16, 12},
      {20, false, ClipmapRays::Diffuse, ClipmapPassKind::TraceRaysIndirect, 16, 36},
      {4, true, ClipmapRays::Validation, ClipmapPassKind::DispatchIndirect, 4, 0},
      {40, false, ClipmapRays::Validation, ClipmapPassKind::TraceRaysIndirect, 16, 24},
  };
  // A set drops repeats, so a size of 4 after the loop proves that no two combinations of form and
  // kind share their words.
  std::set<std::uint64_t> offsets;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rays << (c.ray_query ? " inline " : " pipeline ")
                                      << (c.kind == ClipmapRays::Diffuse ? "diffuse" : "validation"));
    // The conditional in the next statement yields the field itself, so the count goes to the
    // tested ray kind and the other kind keeps its default.
    ClipmapSettings settings;
    (c.kind == ClipmapRays::Diffuse ? settings.diffuse_rays : settings.validation_rays) = c.rays;
    settings.trace_with_ray_query = c.ray_query;
    const ClipmapRayConstants constants = ray_constants(c.kind, settings);
    EXPECT_EQ(constants.rays_per_entry, c.rays_per_entry);
    // This is an upper bound for a cache of 65535 entries, 1048560 at 16 rays each. The number
    // really launched comes from the argument buffer.
    EXPECT_EQ(constants.ray_count, c.rays_per_entry * 65535);
    EXPECT_EQ(constants.skip_shadow_mask, 1u);
    EXPECT_EQ(ray_arguments_offset(c.kind, c.ray_query), c.arguments_offset);
    // A launch takes three words of 4 bytes. The last one starts at 36 and ends at 48, the full
    // size of the buffer.
    EXPECT_LE(c.arguments_offset + 12, kClipmapRayArgumentsBytes);
    offsets.insert(c.arguments_offset);
    const auto plan = clipmap_update_plan(settings, {}, false);
    const ClipmapPass* pass =
        find(plan, c.kind == ClipmapRays::Diffuse ? "Trace cache diffuse rays" : "Validate irradiance cache ReSTIR");
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->kind, c.pass_kind);
    EXPECT_EQ(pass->arguments_offset, c.arguments_offset);
    // An indirect pass carries no group count of its own, so the plan leaves zeros here.
    EXPECT_EQ(pass->groups, (Groups{0, 0, 0}));
    // The list and its arguments come first, in the same plan.
    const auto listing = std::find_if(plan.begin(), plan.end(),
                                      [](const ClipmapPass& p) { return p.name == "List traced cache entries"; });
    ASSERT_NE(listing, plan.end());
    // Both sides are positions in the same plan, one from an iterator and one from a pointer. With
    // the order reversed, the ray pass would launch from arguments that this update has not
    // written yet.
    EXPECT_LT(listing - plan.begin(), pass - plan.data());
    EXPECT_EQ(listing->groups, (Groups{1, 1, 1}));
    EXPECT_EQ(listing->kernel, "list-traced-cache-entries");
  }
  EXPECT_EQ(offsets.size(), 4u);
  ClipmapSettings many;
  many.validation_rays = 40;
  EXPECT_EQ(ray_constants(ClipmapRays::Validation, many).rays_per_entry, 16u);
}

// A name is put together from the ray kind, the quality, "-pipeline" when ray queries are off and
// "-lightbvh" when the light BVH is used, in that order. The inline form and the other way of
// sampling lights add nothing to the name.
TEST(ClipmapCache, KernelNamesFollowQualityFormAndLightSampling) {
  const struct {
    ClipmapRays rays;
    Quality quality;
    bool ray_query;
    bool light_bvh;
    const char* name;
  } cases[] = {
      {ClipmapRays::Validation, Quality::Low, true, false, "trace-cache-validation-rays-low"},
      {ClipmapRays::Diffuse, Quality::High, true, false, "trace-cache-diffuse-rays-high"},
      {ClipmapRays::Validation, Quality::Low, true, true, "trace-cache-validation-rays-low-lightbvh"},
      {ClipmapRays::Validation, Quality::Medium, false, true, "trace-cache-validation-rays-medium-pipeline-lightbvh"},
      {ClipmapRays::Diffuse, Quality::High, false, true, "trace-cache-diffuse-rays-high-pipeline-lightbvh"},
      {ClipmapRays::Diffuse, Quality::Medium, false, false, "trace-cache-diffuse-rays-medium-pipeline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ray_kernel_name(c.rays, c.quality, c.ray_query, c.light_bvh), c.name);
  }
  // The plan has to arrive at the same names. It takes quality and form from the settings, but the
  // choice of light sampling from its third argument.
  ClipmapSettings settings;
  settings.quality = Quality::Medium;
  const auto plan = clipmap_update_plan(settings, {}, true);
  ASSERT_NE(find(plan, "Validate irradiance cache ReSTIR"), nullptr);
  EXPECT_EQ(find(plan, "Validate irradiance cache ReSTIR")->kernel, "trace-cache-validation-rays-medium-lightbvh");
  EXPECT_EQ(find(plan, "Trace cache diffuse rays")->kernel, "trace-cache-diffuse-rays-medium-lightbvh");
}

// An empty ClipmapCreated stands for buffers that were all just made, so eight passes that give
// them their first contents come ahead of "Clamp allocation indices". A new buffer holds nothing
// defined, and the update passes would otherwise work on garbage.
TEST(ClipmapCache, AFirstFrameClearsEveryBufferBeforeTheUpdateAndLaterFramesDoNot) {
  const ClipmapSettings defaults;
  const auto first = clipmap_update_plan(defaults, {}, false);
  const std::vector<std::string_view> first_names = names(first);
  EXPECT_EQ(first_names, (std::vector<std::string_view>{
                             "Clear clipmap buffer",
                             "Clear determinism cache location indices buffer",
                             "Clear initial lifetime data",
                             "Clear cache origins",
                             "Clear spherical harmonics",
                             "Initialize irradiance cache indices",
                             "Clear cache data",
                             "Clear shadow mask data",
                             "Clamp allocation indices",
                             "Update lifetimes",
                             "Update votes",
                             "Count asked cells",
                             "Offset asked cells",
                             "Give asked cells entries",
                             "Clear shadow mask",
                             "List traced cache entries",
                             "Validate irradiance cache ReSTIR",
                             "Trace cache diffuse rays",
                             "Build spherical harmonics",
                         }));
  // The start values differ by buffer, so the clears cannot be merged into one zero fill. The
  // sixth pass runs a kernel where the fills write one repeated value. These indices follow the
  // list above and must change with it.
  EXPECT_EQ(first[0].fill_value, 0xffffu);
  EXPECT_EQ(first[2].fill_value, 0xffffffffu);
  EXPECT_EQ(first[5].kernel, "initialize-allocation-indices");

  // The flags do not all point the same way: previous_clipmap is true when there is an earlier
  // clipmap to read, while the others are true when a buffer is new. A frame that kept everything
  // therefore sets the first one and none of the rest.
  const ClipmapCreated kept{.previous_clipmap = true,
                            .determinism_locations = false,
                            .lifetime = false,
                            .entry_origins = false,
                            .spherical_harmonics = false,
                            .allocation = false,
                            .cache_data = false,
                            .shadow_mask = false};
  EXPECT_EQ(clipmap_update_plan(defaults, kept, false).front().name, "Clamp allocation indices");
}

// The comparison works in both directions: a name that a plan uses but the published lists lack
// fails, and so does a published name that no plan uses. Three qualities, eight mixes of switches
// and two kinds of light sampling make 48 plans. A new switch that adds a pass or kernel has to
// join these loops.
TEST(ClipmapCache, ThePublishedNamesAreExactlyThoseOfEveryPlan) {
  std::set<std::string, std::less<>> passes;
  std::set<std::string, std::less<>> kernels;
  for (const Quality quality : {Quality::Low, Quality::Medium, Quality::High}) {
    // Each bit drives one switch. The value 5, binary 101, turns on ray queries and
    // skip_shadow_mask and leaves the determinism check off.
    for (const unsigned bits : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
      ClipmapSettings settings;
      settings.quality = quality;
      settings.trace_with_ray_query = (bits & 1) != 0;
      settings.determinism_check = (bits & 2) != 0;
      settings.skip_shadow_mask = (bits & 4) != 0;
      for (const bool light_bvh : {false, true}) {
        for (const auto& pass : clipmap_update_plan(settings, {}, light_bvh)) {
          passes.emplace(pass.name);
          // Passes without a kernel carry an empty name, which must stay out of the set or it
          // could not equal the published list.
          if (!pass.kernel.empty()) kernels.insert(pass.kernel);
        }
      }
    }
  }
  EXPECT_EQ(passes, (std::set<std::string, std::less<>>(kClipmapPassNames.begin(), kClipmapPassNames.end())));
  EXPECT_EQ(kernels, (std::set<std::string, std::less<>>(kClipmapPipelineNames.begin(), kClipmapPipelineNames.end())));
}

TEST(ClipmapCache, SettingsSwitchTheOptionalPasses) {
  // Plans the default settings with a single change. The buffers count as kept, so no first-frame
  // clears show up and a difference in the names comes from that change alone.
  const auto with = [](auto change) {
    ClipmapSettings settings;
    change(settings);
    ClipmapCreated kept{.previous_clipmap = true,
                        .determinism_locations = false,
                        .lifetime = false,
                        .entry_origins = false,
                        .spherical_harmonics = false,
                        .allocation = false,
                        .cache_data = false,
                        .shadow_mask = false};
    return names(clipmap_update_plan(settings, kept, false));
  };
  const auto has = [](const std::vector<std::string_view>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // Zero validation rays drop the whole pass, unlike zero diffuse rays, which are raised to 1.
  // Turning validation off drops it as well, whatever the ray count.
  EXPECT_FALSE(has(with([](ClipmapSettings& s) { s.validation_rays = 0; }), "Validate irradiance cache ReSTIR"));
  EXPECT_FALSE(has(with([](ClipmapSettings& s) { s.validation = false; }), "Validate irradiance cache ReSTIR"));
  EXPECT_FALSE(has(with([](ClipmapSettings&) {}), "Trace shadow mask"));
  EXPECT_TRUE(has(with([](ClipmapSettings& s) { s.skip_shadow_mask = false; }), "Trace shadow mask"));
  const auto checked = with([](ClipmapSettings& s) { s.determinism_check = true; });
  // These two clears lead the plan even though the buffers count as kept, so the check begins each
  // update with fresh contents.
  EXPECT_EQ(std::vector<std::string_view>(checked.begin(), checked.begin() + 2),
            (std::vector<std::string_view>{"Clear determinism buffer", "Clear determinism index buffer"}));
  EXPECT_TRUE(has(checked, "Determinism: Trace cache origins"));
  EXPECT_FALSE(has(with([](ClipmapSettings&) {}), "Determinism: Trace cache origins"));
}

TEST(ClipmapCache, ConsumersBindTheCacheOrFourteenEmptySlots) {
  namespace rg = tavik_render_graph;
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const auto buffer = [&](const char* name) {
    return graph.create_buffer(
        name, 4, {tavik_render_backend_api::MemoryLocation::GpuOnly, tavik_render_backend_api::BufferUsage::Storage});
  };
  const ClipmapCacheResources cache{buffer("a"), buffer("l"), buffer("o"),        buffer("d"),  buffer("s"),
                                    buffer("h"), buffer("c"), {.resolution = 32}, std::nullopt, std::nullopt};
  const auto bindings = [&](const ClipmapCacheResources* resources) {
    rg::PassBuilder builder(graph, rg::DebugName::borrowed("Consumer"));
    return bind_clipmap_or_empty(std::move(builder), resources).record().bindings;
  };
  const auto present = bindings(&cache);
  ASSERT_EQ(present.size(), 8u);
  const auto* constants = std::get_if<rg::binding::Constants>(&present[0]);
  ASSERT_NE(constants, nullptr);
  // These are the same seven words whose layout the constants test checks.
  EXPECT_EQ(constants->bytes.size(), 28u);
  // Index 0 holds the constants, so the buffers start at 1. Consumers get them as ReadWrite,
  // whereas the two views further down bind them as Read.
  for (std::size_t i = 1; i < present.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(present[i])) << i;
  }
  const auto absent = bindings(nullptr);
  ASSERT_EQ(absent.size(), 14u);
  for (const auto& binding : absent) EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(binding));
}

// One frame of a cache recorded into a graph made from the previous frame's store.
struct RecordedFrames {
  // Declared first and so destroyed last, after the graph whose store was made on it.
  tavik_render_graph::testing::TestDevice device;
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  std::optional<tavik_render_graph::RenderGraph> graph;
  // Made by the first record() and then kept while the graph is replaced on each call, so origins
  // and handles carry over from frame to frame.
  std::optional<ClipmapCache> cache;
  std::optional<tavik_render_graph::RenderGraphBuffer> tlas;
  // Null unless a test sets it, and then the toggle alone picks the tracing form. Whatever it
  // points to must live through each record() call.
  const tavik_render_backend_api::DeviceCapabilities* capabilities = nullptr;
  std::uint32_t material_model = kGiNoMaterialModel;
  std::optional<ClipmapCacheResources> resources;

  std::vector<std::string> record(std::uint32_t frame) {
    namespace rg = tavik_render_graph;
    graph.emplace(rg::RenderGraphPersistentStore(device));
    // The graph has to exist by now, because the cache takes its handles from that graph's store.
    if (!cache) cache.emplace(graph->store());
    // Kept as a member because the scene inputs below point at its handle.
    tlas = graph->create_buffer("Scene TLAS stand-in", 4, {});
    // Each set as the empty slots it takes.
    const auto empty = [](std::size_t slots) {
      // The builder is moved in and handed back, so the closure can take the place of a real
      // binding set. It fills the same number of slots, and the bindings that follow keep their
      // indices.
      return [slots](rg::PassBuilder b) { return std::move(b).bind_empty_n(slots); };
    };
    const ClipmapSceneInputs scene{&tlas->handle,
                                   false,
                                   false,
                                   empty(kGeometryBindingSlots),
                                   empty(kMeshBufferBindingSlots),
                                   empty(kSceneBindingSlots),
                                   empty(kSkyBindingSlots),
                                   empty(6),
                                   {},
                                   capabilities,
                                   material_model};
    // update() is given no ClipmapSettings and goes by the toggles, so a test has to set those
    // before it calls record(). The result is stored for tests that add more passes to the same
    // graph.
    resources.emplace(cache->update(*graph, pipelines, {0, 0, 0}, frame,
                                    tavik_render_backend_api_types::ShaderFeatureFlags::None, scene));
    std::vector<std::string> out;
    for (const auto& pass : graph->passes()) out.emplace_back(pass.name.view());
    return out;
  }
};

// The ray passes push the scene's material model, in which their kernels
// read the hits' albedo, emission and alpha; no other pass of the cache does.
TEST(ClipmapCache, TheRayPassesPushTheScenesMaterialModel) {
  for (const std::uint32_t model : {0u, 1u, kGiNoMaterialModel}) {
    RecordedFrames frames;
    frames.material_model = model;
    frames.record(0);
    // Counted so that the loop cannot pass by matching nothing, for example after a pass is
    // renamed.
    std::size_t ray_passes = 0;
    for (const auto& pass : frames.graph->passes()) {
      const std::string_view name = pass.name.view();
      const auto words = pass.push_constants.words();
      if (name == "Trace cache diffuse rays" || name == "Validate irradiance cache ReSTIR") {
        ++ray_passes;
        // Comparing the whole vector also demands that the model is the only word pushed.
        EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()), std::vector<std::uint32_t>{model}) << name;
      }
    }
    EXPECT_EQ(ray_passes, 2u) << model;
  }
}

TEST(ClipmapCache, AnUpdateRecordsThePlannedPassesOverItsBuffers) {
  RecordedFrames frames;
  const auto first = frames.record(0);
  std::vector<std::string> planned;
  // The plan is made from default settings, the recording from the toggles. The two agree only
  // while both sets of defaults choose the same passes and no earlier test leaves a toggle
  // changed.
  for (const auto& pass : clipmap_update_plan({}, {}, false)) planned.emplace_back(pass.name);
  EXPECT_EQ(first, planned);
  std::vector<std::string> labels;
  for (const auto& [label, index] : frames.graph->resource_debug_name_to_index_map()) labels.push_back(label);
  // The sizes follow from 65535 entries: 262140 bytes at one word each, 1048560 at 16 bytes,
  // 1572840 at 24 and 33553920 at 512. The allocation buffer and the traced list have room for
  // 65536 words, and the 1792 asked blocks take 7168 bytes. The names stand in sorted order, as
  // the map yields them.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Allocation buffer - Size: 262144 bytes",
                        "Asked cells per block - Size: 7168 bytes",
                        "Cache ray arguments - Size: 48 bytes",
                        "Current Irradiance cache clipmap buffer data - Size: 1835008 bytes",
                        "Determinism cache location indices - Size: 262140 bytes",
                        "Irradiance cache data - Size: 33553920 bytes",
                        "Irradiance cache entry origins - Size: 1048560 bytes",
                        "Irradiance cache lifetime data - Size: 262140 bytes",
                        "Irradiance spherical harmonics - Size: 1572840 bytes",
                        "Scene TLAS stand-in - Size: 4 bytes",
                        "Shadow mask - Size: 262140 bytes",
                        "Traced cache entries - Size: 262144 bytes",
                    }));

  // Absent history and determinism buffers keep their slots empty; the light
  // CDF is in use, so the BVH's five slots are empty.
  const auto empty_slots = [&](std::string_view name) {
    for (const auto& pass : frames.graph->passes()) {
      if (pass.name.view() != name) continue;
      // Collects positions and not just a count, so an empty slot in the wrong place fails too.
      std::vector<std::size_t> empty;
      for (std::size_t i = 0; i < pass.bindings.size(); ++i) {
        if (std::holds_alternative<tavik_render_graph::binding::Empty>(pass.bindings[i])) empty.push_back(i);
      }
      return std::pair{pass.bindings.size(), empty};
    }
    // A pass that was not recorded reports zero slots. No expectation below asks for that, so a
    // missing pass fails.
    return std::pair{std::size_t{0}, std::vector<std::size_t>{}};
  };
  EXPECT_EQ(empty_slots("Update votes"), (std::pair{std::size_t{6}, std::vector<std::size_t>{2, 5}}));
  // After the ten of the cache: the scene's sets (8 + 3 + 1 + 6 slots) and
  // the CDF's 6, all empty here, the BVH's 5, the locations, the empty seeds,
  // the list of traced entries, then the virtual-texturing set, absent here.
  std::vector<std::size_t> trace_empty(29);
  // Fills in 10 to 38, as 8 + 3 + 1 + 6 + 6 + 5 = 29. Index 39 is left out because the locations
  // are bound even with the check off, and 41 because the list is there. Index 40 belongs to the
  // seeds, which are bound only when the check is on.
  std::iota(trace_empty.begin(), trace_empty.end(), std::size_t{10});
  trace_empty.push_back(40);
  for (std::size_t i = 0; i < kVirtualTextureBindingWords; ++i) trace_empty.push_back(42 + i);
  constexpr std::size_t kTraceSlots = 42 + kVirtualTextureBindingWords;
  EXPECT_EQ(empty_slots("Trace cache diffuse rays"), (std::pair{kTraceSlots, trace_empty}));
  EXPECT_EQ(empty_slots("Validate irradiance cache ReSTIR"), (std::pair{kTraceSlots, trace_empty}));
  // The constants, the seven buffers, the list and the arguments.
  EXPECT_EQ(empty_slots("List traced cache entries"), (std::pair{std::size_t{10}, std::vector<std::size_t>{}}));

  // The listing pass writes the list and the arguments; each ray pass reads
  // the list as its last binding before the virtual textures and launches
  // from its own arguments.
  namespace rg = tavik_render_graph;
  const auto handle_of = [&](std::string_view prefix) {
    for (const auto& [label, index] : frames.graph->resource_debug_name_to_index_map()) {
      // Matches by prefix because the labels end in the size of the buffer.
      if (label.starts_with(prefix)) return index;
    }
    // Not the index of a real resource: if the buffer is missing, the comparisons below find
    // nothing and fail.
    return std::numeric_limits<std::uint32_t>::max();
  };
  const std::uint32_t list = handle_of("Traced cache entries");
  const std::uint32_t arguments = handle_of("Cache ray arguments");
  const auto pass_named = [&](std::string_view name) -> const rg::PassRecord* {
    for (const auto& pass : frames.graph->passes()) {
      if (pass.name.view() == name) return &pass;
    }
    return nullptr;
  };
  const rg::PassRecord* listing = pass_named("List traced cache entries");
  ASSERT_NE(listing, nullptr);
  const auto written = [](const rg::PassRecord& pass, std::uint32_t resource) {
    return std::any_of(pass.writes.begin(), pass.writes.end(),
                       [&](const rg::RenderGraphHandle& h) { return h.index == resource; });
  };
  const auto read = [](const rg::PassRecord& pass, std::uint32_t resource) {
    return std::any_of(pass.reads.begin(), pass.reads.end(),
                       [&](const rg::RenderGraphHandle& h) { return h.index == resource; });
  };
  // These writes and the reads checked below tie the passes together, so that the listing pass is
  // done before either ray pass starts.
  EXPECT_TRUE(written(*listing, list));
  EXPECT_TRUE(written(*listing, arguments));
  for (const auto& [name, offset] :
       {std::pair{"Validate irradiance cache ReSTIR", 0u}, {"Trace cache diffuse rays", 12u}}) {
    SCOPED_TRACE(name);
    const rg::PassRecord* pass = pass_named(name);
    ASSERT_NE(pass, nullptr);
    const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass->kind);
    ASSERT_NE(indirect, nullptr);
    EXPECT_EQ(indirect->args.index, arguments);
    EXPECT_EQ(indirect->offset, offset);
    EXPECT_TRUE(read(*pass, list));
    EXPECT_TRUE(read(*pass, arguments));
    // Counted from the end, this is index 41 of the 42 + kVirtualTextureBindingWords bindings.
    EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(
        pass->bindings[pass->bindings.size() - 1 - kVirtualTextureBindingWords]));
  }
  EXPECT_EQ(empty_slots("Build spherical harmonics").first, 9u);
}

TEST(ClipmapCache, TheDeterminismCheckAndPipelineTracingRecordTheirOwnBuffersAndTables) {
  // Toggles are shared by the whole process. They are changed only for the recording and put back
  // before the first check, so an ASSERT that returns early cannot leave them altered for another
  // test.
  kClipmapDeterminismCheck.set(true);
  kClipmapTraceWithRayQuery.set(false);
  RecordedFrames frames;
  const auto recorded = frames.record(0);
  kClipmapDeterminismCheck.set(false);
  kClipmapTraceWithRayQuery.set(true);

  // The same two choices expressed as settings, so that the plan can be held against the
  // recording.
  ClipmapSettings settings;
  settings.determinism_check = true;
  settings.trace_with_ray_query = false;
  std::vector<std::string> planned;
  for (const auto& pass : clipmap_update_plan(settings, {}, false)) planned.emplace_back(pass.name);
  EXPECT_EQ(recorded, planned);
  std::vector<std::string> labels;
  for (const auto& [label, index] : frames.graph->resource_debug_name_to_index_map()) {
    if (label.starts_with("Determinism") || label.starts_with("Cache")) labels.push_back(label);
  }
  // Pipeline tracing adds one table for each of the two ray passes. The seeds take 65535 × 16 × 4
  // = 4194240 bytes, which is a word for each ray at the upper bound of 16 per entry. The origins
  // take two words per entry and one more: 65535 × 8 + 4 = 524284.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Cache diffuse rays SBT",
                        "Cache ray arguments - Size: 48 bytes",
                        "Cache validation rays SBT",
                        "Determinism GI indirect args - Size: 12 bytes",
                        "Determinism cache location indices - Size: 262140 bytes",
                        "Determinism origins to test - Size: 524284 bytes",
                        "Determinism random number seeds - Size: 4194240 bytes",
                    }));
  for (const auto& pass : frames.graph->passes()) {
    if (pass.name.view() != "Trace cache diffuse rays") continue;
    // This is index 40, the seed slot. It is empty in a default recording and bound for writing
    // when the check is on.
    EXPECT_TRUE(std::holds_alternative<tavik_render_graph::binding::ReadWrite>(
        pass.bindings[pass.bindings.size() - 2 - kVirtualTextureBindingWords]));
    const auto* launch = std::get_if<tavik_render_graph::pass_kind::RaytraceIndirect>(&pass.kind);
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->offset, 36u);
    // The launch width is read on the GPU, so the pass is ordered after the
    // arguments' writer through a read of them.
    const std::uint32_t arguments =
        frames.graph->resource_debug_name_to_index_map().at("Cache ray arguments - Size: 48 bytes");
    EXPECT_EQ(launch->args.index, arguments);
    EXPECT_TRUE(std::any_of(pass.reads.begin(), pass.reads.end(),
                            [&](const tavik_render_graph::RenderGraphHandle& h) { return h.index == arguments; }));
  }
}

// The tracing form follows the device; a device with neither form records the
// cache's bookkeeping but no pass that traces, and says so once.
TEST(ClipmapCache, TheDeviceFitsTheTracingFormAndWithNeitherNoRaysAreRecorded) {
  // The passes that have to disappear when the device cannot trace. The listing pass and the one
  // that prepares arguments trace nothing themselves, but the tracing passes launch from what they
  // write.
  const std::vector<std::string> tracing = {"Determinism: Prepare indirect origin trace args",
                                            "Determinism: Trace cache origins",
                                            "Trace shadow mask",
                                            "List traced cache entries",
                                            "Validate irradiance cache ReSTIR",
                                            "Trace cache diffuse rays"};
  // The toggle is the wish and inline_recorded the form that must come out. When the device has
  // both forms the toggle decides; when it has one, the device wins. In the second case a toggle
  // set to false still ends in inline rays.
  struct Case {
    bool inline_rays;
    bool pipelines;
    bool toggle;
    bool traced;
    bool inline_recorded;
  };
  for (const Case& c : {Case{true, true, false, true, false}, Case{true, false, false, true, true},
                        Case{false, true, true, true, false}, Case{false, false, true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.inline_rays << c.pipelines << c.toggle);
    // Set anew for each case, because an update may have changed it during the case before.
    kClipmapTraceWithRayQuery.set(c.toggle);
    // This and the next line bring the optional tracing passes into the plan. Without them, their
    // absence on a device that cannot trace would prove nothing.
    kClipmapDeterminismCheck.set(true);
    kClipmapSkipShadowMask.set(false);
    tavik_render_backend_api::DeviceCapabilities device;
    device.supports_inline_ray_tracing = c.inline_rays;
    device.supports_pipeline_ray_tracing = c.pipelines;
    RecordedFrames frames;
    frames.capabilities = &device;
    // Emptied for each case, so the count below covers only the frames of this device.
    tavik_foundation::testing::capture_logs().clear();
    // Several frames are needed to tell a warning given once from one given on each frame.
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      const auto recorded = frames.record(frame);
      for (const std::string& name : tracing) {
        EXPECT_EQ(std::find(recorded.begin(), recorded.end(), name) != recorded.end(), c.traced) << name;
      }
      for (const auto& pass : frames.graph->passes()) {
        if (pass.name.view() != "Trace cache diffuse rays") continue;
        EXPECT_EQ(std::holds_alternative<tavik_render_graph::pass_kind::RaytraceIndirect>(pass.kind),
                  !c.inline_recorded);
        EXPECT_EQ(std::holds_alternative<tavik_render_graph::pass_kind::DispatchIndirect>(pass.kind),
                  c.inline_recorded);
      }
    }
    // Another case with neither form would find 0 here, since the one warning would already be
    // spent.
    std::size_t neither = 0;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.level == tavik_foundation::log::Level::Warn && record.message.find("neither") != std::string::npos) {
        ++neither;
      }
    }
    // The warning is once per process, and this is the process's only device with neither form.
    EXPECT_EQ(neither, c.traced ? 0u : 1u);
    // When the device can trace, the chosen form is written back: the second case starts at false
    // and ends at true, the third goes the other way. With neither form the toggle keeps its
    // value.
    EXPECT_EQ(kClipmapTraceWithRayQuery.get(), c.traced ? c.inline_recorded : c.toggle);
  }
  // Back to the defaults, which other tests plan against. The checks above are all EXPECTs, so
  // none of them can return early and skip this.
  kClipmapTraceWithRayQuery.set(true);
  kClipmapDeterminismCheck.set(false);
  kClipmapSkipShadowMask.set(true);
}

// The two views: one texture each at the depth's size, passes in order over
// the cache's buffers read-only, with their 92-byte constants and 8 × 8 groups.
TEST(ClipmapCache, TheViewsDrawTheCacheAndItsVotesAtTheDepthsSize) {
  namespace rg = tavik_render_graph;
  namespace api = tavik_render_backend_api;
  // Groups are the size / 8 rounded up. 1366 / 8 = 170.75 becomes 171, so the last, partly filled
  // column of groups still covers the right edge; 1920 × 1080 divides evenly into 240 × 135.
  for (const auto& [width, height, groups] :
       {std::tuple{1920u, 1080u, Groups{240, 135, 1}}, std::tuple{1366u, 768u, Groups{171, 96, 1}}}) {
    SCOPED_TRACE(width);
    RecordedFrames frames;
    // The views need the resources that an update returns and add their passes to that same graph,
    // so a frame is recorded first.
    frames.record(0);
    rg::RenderGraph& graph = *frames.graph;
    const ClipmapCacheResources& cache = *frames.resources;
    const auto texture = [&](const char* name, api::TextureFormat format) {
      return graph.create_texture(rg::DebugName::borrowed(name),
                                  rg::TextureDesc::simple(rg::TextureDimension::d2(width, height), format));
    };
    const rg::RenderGraphTexture depth = texture("Depth Target", api::TextureFormat::R16g16b16a16Sfloat);
    const rg::RenderGraphTexture normals = texture("Shading Normal Buffer", api::TextureFormat::R16g16b16a16Sfloat);
    const rg::RenderGraphTexture diffuse = texture("Diffuse result", api::TextureFormat::R16g16b16a16Sfloat);
    // Marks where the frame's own passes end; the two views follow at before and before + 1.
    const std::size_t before = graph.passes().size();
    const auto views =
        visualize_clipmap(graph, frames.pipelines, cache, {&depth, &normals, &diffuse, {}, {0.5f, 0.25f, 2.0f}});
    ASSERT_EQ(views.size(), 2u);
    for (const auto& view : views) {
      EXPECT_EQ(view.desc.width, width);
      EXPECT_EQ(view.desc.height, height);
      EXPECT_EQ(view.desc.format, api::TextureFormat::R16g16b16a16Sfloat);
    }
    ASSERT_EQ(graph.passes().size(), before + 2);
    for (std::uint32_t mode = 0; mode < 2; ++mode) {
      const auto& pass = graph.passes()[before + mode];
      EXPECT_EQ(pass.name.view(), kClipmapViewPassNames[mode]);
      const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
      ASSERT_NE(dispatch, nullptr);
      EXPECT_EQ((Groups{dispatch->x, dispatch->y, dispatch->z}), groups);
      // The constants buffer, the cache constants, seven buffers, depth, normals, the view.
      ASSERT_EQ(pass.bindings.size(), 12u);
      EXPECT_TRUE(std::holds_alternative<rg::binding::Constants>(pass.bindings[1]));
      // Slots 2 to 8 are the cache's buffers, 9 the depth and 10 the normals. Only the view's own
      // texture in slot 11 is bound for writing, so drawing a view leaves the cache as it was.
      for (std::size_t i = 2; i < 11; ++i)
        EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass.bindings[i])) << i;
      EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass.bindings[11]));
    }
    std::vector<std::string> labels;
    for (const auto& [label, index] : graph.resource_debug_name_to_index_map()) {
      if (label.starts_with("New Clipmap") || label.starts_with("constants")) labels.push_back(label);
    }
    // The map lists a label once: both passes' constants share theirs.
    const std::string size = " - W: " + std::to_string(width) + " H: " + std::to_string(height);
    // Sorted by character code: "Depth" stands before "votes", and "constants" comes last because
    // capitals sort ahead of small letters.
    EXPECT_EQ(labels, (std::vector<std::string>{"New Clipmap Visualization Depth Projected" + size,
                                                "New Clipmap Visualization votes Projected" + size,
                                                "constants - Size: 92 bytes"}));
  }
}

}  // namespace
