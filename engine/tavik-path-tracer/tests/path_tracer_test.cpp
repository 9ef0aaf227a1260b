// What the pipeline path tracer declares in a recording graph: the one
// ray-tracing pass with its shader binding table, its fixed slot layout
// (absent sets as empty slots), its 188-byte constants, the pipeline lookup by
// light sampler and geometry kind, the reset word over several frames, the
// bounce warning, and a neural radiance cache's counters, bindings, apply
// pass and fresh output.
#include "tavik_path_tracer/path_tracer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_nrc/create_info.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/testing/key_recording_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Slots of the pass, in order: structure, 8 geometry, 8 mesh, 1 scene, 6 light
// hierarchy, 5 light BVH, 6 sky, 3 blue noise, constants, output, 22 hash
// grid, 18 NRC, 10 NRC path tracing, 19 ray-tracing geometry, 4 water words,
// the virtual textures (empty without them).
constexpr std::size_t kLightSlot = 18;
constexpr std::size_t kConstantsSlot = 38;
constexpr std::size_t kOutputSlot = 39;
constexpr std::size_t kHashGridSlot = 40;
// Comes to 109. These positions count bindings, not words, and hold for classic geometry without a
// cache: cluster geometry binds one fewer ahead of them, and a cache packs nine constant words
// into one binding, which moves the water words down by eight.
constexpr std::size_t kWaterSlot = 40 + 22 + 18 + 10 + 19;
constexpr std::size_t kVirtualTextureSlot = kWaterSlot + 4;
constexpr std::size_t kSlotCount = kVirtualTextureSlot + kVirtualTextureEmptySlots;
// The cache's frame buffers take 18 word slots in ten bindings.
constexpr std::size_t kNrcBindings = 10;

// Plays the application over several frames. The tracer, the store and the cache live in the
// fixture, so a test that calls `trace` repeatedly sees what one frame leaves for the next, while
// graph, buffers and sky are rebuilt on each call.
class PathTracerRecordingTest : public ::testing::Test {
 protected:
  // `PathTracer::create` refuses a device that cannot store four-float texels, so without this
  // entry `trace` would have no tracer to use.
  PathTracerRecordingTest() {
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, api::TextureFormatSupport::STORAGE);
  }

  // The defaults describe the plainest frame: classic geometry, light hierarchy, no hash grid and
  // no cache. A test names just the fields it varies. The default flags, 33, are bits 0 and 5, and
  // bit 5 is the one the pipeline key takes from the geometry kind.
  struct Options {
    std::uint32_t width = 8, height = 4, bounces = 3;
    std::uint64_t geometry_tag = WorldGeometryBindings::kClassic;
    std::uint64_t light_tag = 0;
    bool use_flags = true;
    std::uint32_t flags = 33;
    bool reset = false;
    bool hash_grid = false;
    std::optional<tavik_material_api::MaterialModel> material_model = tavik_material_api::MaterialModel::WeidlichWilkie;
    // A neural radiance cache made for the render size on the first frame.
    std::optional<tavik_nrc::NrcFrameMode> nrc = std::nullopt;
    bool nrc_flag = false;
  };

  // One frame's `trace` in a graph of its own, as the application records
  // it; execution leaves the texture in the store, where the next frame finds it.
  const rg::PassRecord& trace(const Options& o) {
    // The store moves into the new graph and must be moved back before the function ends, or the
    // next frame would start without its textures. Replacing the graph also destroys the previous
    // frame's passes, so a returned record is valid only until the next `trace`.
    frame.emplace(std::move(store));
    // Created once, from the first frame's store. A new tracer each frame would take a new
    // persistent handle and never find its earlier texture.
    if (!tracer) {
      auto made = PathTracer::create(device, frame->store());
      EXPECT_TRUE(made);
      tracer.emplace(*made);
    }
    tlas = frame->create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure});
    // One buffer stands for every slot of the geometry, light and hash-grid sets. Finding its
    // handle at a position shows that the set was bound there, without building real scene data.
    marker = frame->create_buffer("Marker", 4, api::BufferCreateDesc{});
    rg::RenderGraphBuffer disk = frame->create_buffer("Sky disk constants", 40, api::BufferCreateDesc{});
    // Read before the buffer is moved into the sky's resources on the next statement, after which
    // `disk` can no longer be asked.
    disk_index = disk.handle.current().index;
    sky.emplace(tavik_sky::SkyResources{.cubemap = std::nullopt,
                                        .transmittance_lut = std::nullopt,
                                        .sky_view_lut = std::nullopt,
                                        .aerial_perspective_lut = std::nullopt,
                                        .sky_disk_constants = std::move(disk),
                                        .atmosphere_constants = std::nullopt});
    // Makes a binding callback that reads the marker `slots` times. `slots` is captured by value
    // because the callback runs later, inside the tracer, when this call has returned.
    const auto marks = [this](std::size_t slots) {
      return [this, slots](rg::PassBuilder b) {
        // `read` consumes the builder and hands back the continued one, so the result has to be
        // assigned to `b` before the next round.
        for (std::size_t i = 0; i < slots; ++i) b = std::move(b).read(*marker);
        return b;
      };
    };
    PathTracerParams params;
    params.geometry = {.tag = o.geometry_tag, .bind_to_pass = marks(WorldGeometryBindings::kSlots[o.geometry_tag])};
    params.light_sampling = {.tag = o.light_tag, .bind_to_pass = marks(o.light_tag == 0 ? 6 : 5)};
    params.tlas = &tlas->handle;
    params.sky = &*sky;
    // The values differ from one another where they reappear together, so a mix-up shows: samples
    // 2, the default 3 bounces and frame counter 41 are found again in the apply pass's words.
    params.constants.width = o.width;
    params.constants.height = o.height;
    params.constants.frame_counter = 41;
    params.constants.bounces = o.bounces;
    params.constants.samples_per_pixel = 2;
    params.constants.settings_flags = kAccumulateFlag;
    params.constants.cache_value = 0.1f;
    params.material_model = o.material_model;
    if (o.hash_grid) params.hash_grid = marks(PathTracerParams::kHashGridSlots);
    // Dropped first so that a frame without the cache cannot leave the previous frame's bindings
    // for a test to read.
    nrc_frame.reset();
    if (o.nrc) {
      // The cache is built for the size and bounce count of the first frame that asks for it and
      // is then kept. A test that changes either must reset `cache` first.
      if (!cache) {
        auto made = tavik_nrc::NeuralRadianceCache::create(
            tavik_nrc::NrcCreateInfo::from_config(tavik_nrc_config::NrcConfig::high(), o.width, o.height, true, 2,
                                                  o.bounces),
            *frame, device);
        EXPECT_TRUE(made) << made.error();
        cache.emplace(std::move(*made));
      }
      nrc_frame = cache->create_frame_buffers(*frame, *o.nrc, "WFPT inference+training");
      // The parameters hold pointers to fixture members, which outlive the call and can be
      // inspected after it.
      params.nrc = {.cache = &*cache, .frame_buffers = &*nrc_frame, .values = {.nrc_flag = o.nrc_flag}};
    }
    // Copied before the call, so it holds what was asked for and serves as the reference for the
    // block that the pass binds.
    caller = params.constants;
    // Cleared each frame so that `keys` lists this frame's lookups alone.
    keyed.keys.clear();
    // Creating the cache's frame buffers may already have recorded passes. Remembering the count
    // here lets a test look at just those that `trace` adds.
    first_traced_pass = frame->passes().size();
    output = tracer->trace(*frame, keyed, params, o.use_flags, o.flags, o.reset);
    store = std::move(frame->store());
    // A fresh output is not the store's.
    if (!(o.nrc && o.nrc_flag))
      store.insert(tracer->persistent_handle(), device.create_texture(kAccumulationOutputName, output->desc));
    return pass_named(kTracePassName);
  }

  const rg::PassRecord& pass_named(std::string_view name) const {
    const auto& passes = frame->passes();
    const auto found =
        std::find_if(passes.begin(), passes.end(), [&](const rg::PassRecord& p) { return p.name.view() == name; });
    // A non-fatal check, since GoogleTest's fatal ones need a function returning void. On a miss
    // the last pass is returned so that the reference still has something to refer to, and the
    // test is already marked failed.
    EXPECT_NE(found, passes.end()) << name;
    return found != passes.end() ? *found : passes.back();
  }

  // True only for a read of this frame's marker. An empty slot, another kind of binding or a read
  // of another buffer all give false, so "not marked" alone does not mean "empty".
  bool marked(const rg::PassRecord& record, std::size_t slot) const {
    const auto* read = std::get_if<rg::binding::Read>(&record.bindings.at(slot));
    return read != nullptr && read->handle.index == marker->handle.current().index;
  }
  static bool empty(const rg::PassRecord& record, std::size_t slot) {
    return std::holds_alternative<rg::binding::Empty>(record.bindings.at(slot));
  }
  template <class T>
  static T constants_at(const rg::PassRecord& record, std::size_t slot) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(slot)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value{};
    // Copied rather than cast, as the bytes carry no alignment or type of their own. On a size
    // mismatch, which the check above reports, the smaller size is copied and the rest of `value`
    // stays zero.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
  // Push constants: the reset word, then the material records' model.
  static std::uint32_t reset_word(const rg::PassRecord& record) {
    const auto words = record.push_constants.words();
    EXPECT_EQ(words.size(), 2u);
    // With no words the result is neither 0 nor 1, so it cannot pass for a real reset word.
    return words.empty() ? ~0u : words[0];
  }
  static std::uint32_t material_model_word(const rg::PassRecord& record) {
    const auto words = record.push_constants.words();
    EXPECT_EQ(words.size(), 2u);
    // Differs from the fallback of `reset_word` on purpose: all bits set is the legitimate word
    // for "no model", so a missing word needs another value to be noticed.
    return words.size() < 2 ? 0xDEADu : words[1];
  }

  // The device is declared first because the store is constructed from it. Members are destroyed
  // in reverse order, so it also outlives the store, the graph, the tracer and the cache.
  rg::testing::TestDevice device;
  rg::RenderGraphPersistentStore store{device};
  std::optional<rg::RenderGraph> frame;
  std::optional<PathTracer> tracer;
  std::optional<rg::RenderGraphBuffer> tlas, marker;
  std::uint32_t disk_index = 0;
  std::optional<tavik_sky::SkyResources> sky;
  std::optional<rg::RenderGraphTexture> output;
  PathTracerConstants caller;
  testing::KeyRecordingPipelines keyed;
  std::optional<tavik_nrc::NeuralRadianceCache> cache;
  std::optional<tavik_nrc::NrcBindings> nrc_frame;
  std::size_t first_traced_pass = 0;
};

// Creation depends on the STORAGE bit alone: sampling with storage succeeds, sampling with render
// target is refused with a message that names the format and the missing use.
TEST(PathTracerCreation, ATracerNeedsStorageOfFourFloatTexels) {
  using Support = api::TextureFormatSupport;
  const struct {
    Support support;
    bool made;
  } cases[] = {{Support::SAMPLING | Support::STORAGE, true}, {Support::SAMPLING | Support::RENDER_TARGET, false}};
  for (const auto& c : cases) {
    rg::testing::TestDevice device;
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, c.support);
    rg::RenderGraphPersistentStore store(device);
    // Takes one handle directly before creation. Handles are numbered consecutively, so a tracer
    // that allocates its own from the same store must get the following key.
    const std::uint64_t next = store.allocate_persistent_handles(1).at(0).key + 1;
    const auto tracer = PathTracer::create(device, store);
    ASSERT_EQ(tracer.has_value(), c.made);
    if (tracer) {
      EXPECT_EQ(tracer->persistent_handle().key, next);
    } else {
      EXPECT_EQ(tracer.error(), "R32g32b32a32Sfloat does not support STORAGE");
    }
  }
}

// Width and height differ, 160 by 90, so a swap in the launch size or in the output's size would
// fail. The single pass also shows that nothing is cleared or applied when there is no cache.
TEST_F(PathTracerRecordingTest, OnePassLaunchesEveryPixelThroughTheTracersBindingTable) {
  const rg::PassRecord& pass = trace({.width = 160, .height = 90});
  ASSERT_EQ(frame->passes().size(), 1u);
  EXPECT_EQ(pass.name.view(), "Path tracer - raygen");
  const auto* raytrace = std::get_if<rg::pass_kind::Raytrace>(&pass.kind);
  ASSERT_NE(raytrace, nullptr);
  EXPECT_EQ(raytrace->pipeline->name(), "path-tracer-pipeline#0");
  EXPECT_EQ(std::tie(raytrace->width, raytrace->height, raytrace->depth), std::make_tuple(160u, 90u, 1u));
  // Resources are optional variants, so the search tests for presence and then for the table type
  // before it reads the name.
  const auto sbt = std::ranges::find_if(frame->resources(), [](const auto& entry) {
    return entry && std::holds_alternative<rg::ShaderBindingTableDesc>(*entry) &&
           std::get<rg::ShaderBindingTableDesc>(*entry).name.view() == "Path tracer SBT";
  });
  ASSERT_NE(sbt, frame->resources().end());
  // A handle's index is the resource's position in the graph's list, which ties the table found by
  // name to the one the pass launches with.
  EXPECT_EQ(static_cast<std::uint32_t>(sbt - frame->resources().begin()), raytrace->shader_binding_table.index);
  const auto& records = std::get<rg::ShaderBindingTableDesc>(**sbt).records;
  // The entries run without a gap through the pipeline's groups: ray generation 0, three miss
  // shaders 1 to 3, two hit groups 4 and 5.
  EXPECT_EQ(records.ray_generation_entry, 0u);
  EXPECT_EQ(records.miss_entries, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(records.hit_group_entries, (std::vector<std::uint32_t>{4, 5}));

  ASSERT_TRUE(output);
  EXPECT_EQ(output->name.view(), "Path tracer accumulation output");
  EXPECT_EQ(std::tie(output->desc.width, output->desc.height), std::make_tuple(160u, 90u));
  EXPECT_EQ(output->desc.format,
            api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat));
  const auto* written = std::get_if<rg::binding::ReadWrite>(&pass.bindings.at(kOutputSlot));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->handle.index, output->handle.current().index);
}

TEST_F(PathTracerRecordingTest, AbsentSetsKeepTheirEmptySlotsSoTheLayoutNeverMoves) {
  const struct {
    bool hash_grid;
    std::uint64_t light_tag;
  } cases[] = {{false, 0}, {true, 0}, {false, 1}};
  // The cases switch the hash grid and the light sampler one at a time against the same base, and
  // the positions expected for everything else stay the same in all three.
  for (const auto& c : cases) {
    const rg::PassRecord& pass = trace({.light_tag = c.light_tag, .hash_grid = c.hash_grid});
    const std::string label = "hash grid " + std::to_string(c.hash_grid) + ", light tag " + std::to_string(c.light_tag);
    ASSERT_EQ(pass.bindings.size(), kSlotCount) << label;
    for (std::size_t slot = kVirtualTextureSlot; slot < kSlotCount; ++slot) {
      EXPECT_TRUE(empty(pass, slot)) << label << " virtual texture slot " << slot;
    }
    EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass.bindings.at(0))) << label << ": the structure";
    for (std::size_t slot = 1; slot < 9; ++slot) EXPECT_TRUE(marked(pass, slot)) << label << " geometry " << slot;
    for (std::size_t slot = 9; slot < kLightSlot; ++slot) EXPECT_TRUE(empty(pass, slot)) << label << " " << slot;
    for (std::size_t slot = kLightSlot; slot < kLightSlot + 11; ++slot) {
      // Of the eleven light slots exactly one set is filled. With tag 0 that is slots 18 to 23,
      // with tag 1 slots 24 to 28, and the other set must be truly empty, not merely unmarked.
      const bool filled = c.light_tag == 0 ? slot < kLightSlot + 6 : slot >= kLightSlot + 6;
      EXPECT_EQ(marked(pass, slot), filled) << label << " light slot " << slot;
      EXPECT_EQ(empty(pass, slot), !filled) << label << " light slot " << slot;
    }
    // Slot 29. The disk constants are the only resource the fixture's sky has, so finding their
    // handle here proves that both light sets kept their full width.
    const auto* sky_first = std::get_if<rg::binding::Read>(&pass.bindings.at(kLightSlot + 11));
    ASSERT_NE(sky_first, nullptr) << label;
    EXPECT_EQ(sky_first->handle.index, disk_index) << label << ": the sky's slots follow the lights'";
    for (std::size_t slot = kConstantsSlot - 3; slot < kConstantsSlot; ++slot) EXPECT_TRUE(empty(pass, slot)) << label;
    for (std::size_t slot = kHashGridSlot; slot < kHashGridSlot + 22; ++slot) {
      EXPECT_EQ(marked(pass, slot), c.hash_grid) << label << " hash-grid slot " << slot;
    }
    for (std::size_t slot = kHashGridSlot + 22; slot < kWaterSlot; ++slot) {
      EXPECT_TRUE(empty(pass, slot)) << label << ": NRC, NRC path tracing and ray-tracing geometry, slot " << slot;
    }
    // `slot_count` counts words. The 188-byte constants are 47 words but a single binding, so
    // swapping 47 for 1 gives the number of bindings.
    EXPECT_EQ(rg::testing::slot_count(pass) - 47 + 1, kSlotCount) << label;
  }
}

TEST_F(PathTracerRecordingTest, TheWaterWordsAreTheWatersTransmittanceColourThenItsDistance) {
  using tavik_water_api::kWaterTransmittanceAtDistance;
  using tavik_water_api::kWaterTransmittanceColor;
  // The toggles are shared by the whole process. Their values are saved here and put back at the
  // end, so that tests running later are not affected.
  const std::array<float, 3> color = kWaterTransmittanceColor.get();
  const float distance = kWaterTransmittanceAtDistance.get();
  kWaterTransmittanceColor.set({0.25f, 0.5f, 0.75f});
  kWaterTransmittanceAtDistance.set(2.5f);
  const rg::PassRecord& pass = trace({});
  // All four are exact in binary floating point, so plain equality is enough, and all four differ,
  // so a wrong order would show.
  const float expected[] = {0.25f, 0.5f, 0.75f, 2.5f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(constants_at<float>(pass, kWaterSlot + i), expected[i]) << "water word " << i;
  }
  kWaterTransmittanceColor.set(color);
  kWaterTransmittanceAtDistance.set(distance);
}

TEST_F(PathTracerRecordingTest, TheConstantsAreTheCallersWithTheLightSamplerWrittenIn) {
  // Tag 7 shows that the bound word is not the tag itself: 0 stays 0, while 1 and 7 both become 1.
  for (const std::uint64_t tag : {0ull, 1ull, 7ull}) {
    const rg::PassRecord& pass = trace({.bounces = 5, .light_tag = tag});
    EXPECT_EQ(caller.light_sampling, 0u) << "the caller's block is left alone";
    PathTracerConstants expected = caller;
    expected.light_sampling = tag == 0 ? 0u : 1u;
    const auto bound = constants_at<PathTracerConstants>(pass, kConstantsSlot);
    // Compares the whole block bytewise, so a change to a field other than `light_sampling` fails
    // as well.
    EXPECT_EQ(std::memcmp(&bound, &expected, sizeof expected), 0) << "tag " << tag;
    EXPECT_EQ(std::get<rg::binding::Constants>(pass.bindings.at(kConstantsSlot)).bytes.size(), 188u);
  }
}

// The key is the flags with bit 5 replaced by the geometry kind. Flags 33 with classic geometry
// give 1, flags 1 with clusters give 33, and clusters without flags give 32, the passed 7 being
// ignored. Key 0 is still a keyed lookup, unlike classic geometry without flags.
TEST_F(PathTracerRecordingTest, PipelinesAreChosenByLightSamplerAndKeyedByTheFlagsAndTheGeometryKind) {
  const struct {
    std::uint64_t geometry, light;
    bool use_flags;
    std::uint32_t flags;
    std::string pipeline;
    std::optional<std::uint32_t> key;  // absent: looked up by name
  } cases[] = {
      {0, 0, true, 33, "path-tracer-pipeline#0", 1},  // bit 5 of the flags gives way to the geometry kind
      {1, 0, true, 1, "path-tracer-pipeline#0", 33},
      {1, 0, false, 7, "path-tracer-pipeline#0", 32},  // cluster geometry is keyed even without flags
      {0, 0, false, 7, "path-tracer-pipeline#0", std::nullopt},
      {0, 1, true, 0, "path-tracer-pipeline-lightbvh#0", 0},
  };
  for (const auto& c : cases) {
    const rg::PassRecord& pass =
        trace({.geometry_tag = c.geometry, .light_tag = c.light, .use_flags = c.use_flags, .flags = c.flags});
    const std::string label = std::to_string(c.geometry) + " " + std::to_string(c.light) + " " +
                              std::to_string(c.use_flags) + " " + std::to_string(c.flags);
    EXPECT_EQ(std::get<rg::pass_kind::Raytrace>(pass.kind).pipeline->name(), c.pipeline) << label;
    std::vector<std::pair<std::string, std::uint32_t>> expected;
    // The recorder stores the name without its "#0" ending, so that is cut off. As the list holds
    // one entry at most, the comparison also catches a second lookup.
    if (c.key) expected.emplace_back(c.pipeline.substr(0, c.pipeline.find('#')), *c.key);
    EXPECT_EQ(keyed.keys, expected) << label;
    EXPECT_EQ(pass.bindings.size(), kSlotCount - (c.geometry == 1 ? 1 : 0)) << label << ": clusters bind 7 slots";
  }
}

TEST_F(PathTracerRecordingTest, TheResetWordIsSetOnRequestAndForEveryNewTexture) {
  // The rows are successive frames of one tracer, so their order matters. Row 1 gets 0 because row
  // 0 left a texture of the same size, and row 4 gets 0 because row 3 left one 16 wide.
  const struct {
    std::uint32_t width;
    bool reset;
    std::uint32_t word;
  } frames[] = {
      {8, false, 1},                                 // the first texture
      {8, false, 0},  {8, true, 1}, {16, false, 1},  // a new size makes a new texture
      {16, false, 0},
  };
  for (std::size_t f = 0; f < std::size(frames); ++f) {
    const rg::PassRecord& pass = trace({.width = frames[f].width, .reset = frames[f].reset});
    EXPECT_EQ(reset_word(pass), frames[f].word) << "frame " << f;
  }
}

// The kernels read the material records in the model the caller names; the
// values are the engine's, as the material database writes them.
TEST_F(PathTracerRecordingTest, TheTracePassTellsTheKernelsTheMaterialRecordsModel) {
  using tavik_material_api::MaterialModel;
  // Without a model the word has all bits set, which keeps it apart from model 0.
  const struct {
    std::optional<MaterialModel> model;
    std::uint32_t word;
  } cases[] = {{MaterialModel::WeidlichWilkie, 0u}, {MaterialModel::DiffuseSpecular, 1u}, {std::nullopt, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    EXPECT_EQ(material_model_word(trace({.material_model = c.model})), c.word);
  }
}

TEST_F(PathTracerRecordingTest, MoreThanEightBouncesWarnAndAreTracedAsAsked) {
  // Both sides of the limit: 8 is still allowed silently, 9 warns. The constants carry the
  // requested count in both cases, so the limit does not clamp.
  for (const std::uint32_t bounces : {8u, 9u}) {
    // Captured logs persist between iterations and tests, so they are emptied before the frame is
    // recorded.
    tavik_foundation::testing::capture_logs().clear();
    const rg::PassRecord& pass = trace({.bounces = bounces});
    EXPECT_EQ(constants_at<PathTracerConstants>(pass, kConstantsSlot).bounces, bounces);
    std::vector<std::string> warnings;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      // Other components may log during the frame, so only this tracer's messages are compared.
      if (record.target == "tavik_path_tracer") warnings.push_back(record.message);
    }
    const std::vector<std::string> expected =
        bounces > 8 ? std::vector<std::string>{"Path tracer - Num bounces requested (9) is above the max number of "
                                               "allowed bounces (8)."}
                    : std::vector<std::string>{};
    EXPECT_EQ(warnings, expected) << bounces;
  }
}

// With the cache its counters are cleared before the tracing pass, which
// binds its frame buffers and the tracer's own buffers for it; when it answers
// queries, "Copy NRC output to texture" adds the inferred radiance into the
// output, one thread per pixel in groups of 64 laid out in rows of 1024.
TEST_F(PathTracerRecordingTest, TheCachesCountersBuffersAndApplyPassSurroundTheTracingPass) {
  using Mode = tavik_nrc::NrcFrameMode;
  // Group counts worked out: 1920 by 1080 is 2,073,600 pixels, or 32,400 groups of 64, which fill
  // 31 rows of 1024 and part of another, hence 1024 by 32. For 65 by 1, two groups are needed for
  // the one pixel over 64.
  const struct {
    std::uint32_t width, height;
    Mode mode;
    std::uint64_t light_tag;
    const char* pipeline;
    std::array<std::uint32_t, 3> apply;
  } cases[] = {
      {1, 1, Mode::InferenceAndTraining, 0, "path-tracer-pipeline-nrc#0", {1, 1, 1}},
      {1920, 1080, Mode::InferenceAndTraining, 1, "path-tracer-pipeline-nrc-lightbvh#0", {1024, 32, 1}},
      {65, 1, Mode::InferenceOnly, 0, "path-tracer-pipeline-nrc#0", {2, 1, 1}},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Forces a new cache, since each case has another size and `trace` would otherwise keep the
    // one made for the case before.
    cache.reset();
    const rg::PassRecord& pass = trace({.width = c.width, .height = c.height, .light_tag = c.light_tag, .nrc = c.mode});
    EXPECT_EQ(std::get<rg::pass_kind::Raytrace>(pass.kind).pipeline->name(), c.pipeline) << label;
    // The cache's constants fill nine of its 18 word slots in one binding.
    ASSERT_EQ(pass.bindings.size(), kSlotCount - 8) << label;
    const tavik_nrc::NrcBindings& fb = *nrc_frame;
    // The cache's frame buffers, then the tracer's three words and seven buffers.
    constexpr std::size_t kNrc = kHashGridSlot + PathTracerParams::kHashGridSlots;
    // Ten bindings, but 18 words: nine of constants and one for each of the nine buffers.
    EXPECT_EQ(rg::binding_words(std::span(pass.bindings).subspan(kNrc, kNrcBindings)), kNrcSlots) << label;
    EXPECT_EQ(constants_at<tavik_nrc::NrcConstants>(pass, kNrc), fb.constants) << label;
    for (std::size_t i = 0; i < fb.buffers.size(); ++i) {
      // The extra 1 steps over the constants, which come first.
      const auto* bound = std::get_if<rg::binding::ReadWrite>(&pass.bindings[kNrc + 1 + i]);
      ASSERT_NE(bound, nullptr) << label << " " << i;
      EXPECT_EQ(bound->handle.index, fb.buffers[i].handle.index()) << label << " " << i;
    }
    // Binding 72, where the tracer's own ten begin: three words, then seven buffers. The first
    // word is the cache's flag, off in these cases.
    const std::size_t own = kNrc + kNrcBindings;
    EXPECT_EQ(constants_at<std::uint32_t>(pass, own), 0u) << label;
    // Deferred inference: no collector, shadow-ray or photon buffers; the
    // radiance and throughput of each sample when the cache answers queries.
    for (std::size_t i = 3; i < 6; ++i) EXPECT_TRUE(empty(pass, own + i)) << label << " " << i;
    EXPECT_FALSE(empty(pass, own + 3 + 5)) << label;
    EXPECT_FALSE(empty(pass, own + 3 + 6)) << label;
    // Bindings 82 to 100, the 19 ray-tracing geometry slots. The end is eight below `kWaterSlot`
    // because of the packed constants.
    for (std::size_t i = own + kNrcPathTracingSlots; i < kWaterSlot - 8; ++i) EXPECT_TRUE(empty(pass, i)) << i;

    // The counters are cleared before the tracing pass.
    const auto& passes = frame->passes();
    std::vector<std::string> before_trace;
    // `pass` refers into the same list, so comparing addresses finds where the tracing pass stands
    // and the loop stops just before it.
    for (std::size_t p = first_traced_pass; &passes[p] != &pass; ++p) before_trace.emplace_back(passes[p].name.view());
    std::vector<std::string> clears = {"Clear nrc inference vertices counter", "Clear NRC Inference Vertex ids"};
    // The two training counters are cleared, ahead of the others, only when the frame has training
    // vertices. The inference counters are cleared in every case.
    if (fb.constants.training_vertex_count != 0)
      clears.insert(clears.begin(),
                    {"Clear NRC Training Vertices Counter", "Clear NRC Terminating Training Vertices Counter"});
    EXPECT_EQ(before_trace, clears) << label;

    const rg::PassRecord& last = passes.back();
    ASSERT_EQ(last.name.view(), kApplyNrcPassName) << label;
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&last.kind);
    ASSERT_NE(dispatch, nullptr) << label;
    EXPECT_EQ(dispatch->pipeline->name(), "nrc-pt-apply-nrc#0") << label;
    EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), c.apply) << label;
    const auto words = constants_at<std::array<std::uint32_t, 5>>(last, 0);
    EXPECT_EQ(words, (std::array<std::uint32_t, 5>{c.width, c.height, 2, 3, 41})) << label;
    // The constants, the cache's ten slots, the tracer's ten, the inferred
    // radiance (written by the pass before) as its tensor's shape, data and
    // gradient slot, and the output.
    ASSERT_EQ(last.bindings.size(), 1 + kNrcBindings + kNrcPathTracingSlots + 4) << label;
    const std::size_t tail = 1 + kNrcBindings + kNrcPathTracingSlots;
    // Compares the kind of each binding with its counterpart in the tracing pass, not the handle.
    // Index i - 1 allows for the apply pass's own constants at 0.
    for (std::size_t i = 1; i < tail; ++i)
      EXPECT_EQ(last.bindings[i].index(), pass.bindings[kNrc + i - 1].index()) << label << " " << i;
    const auto* radiance = std::get_if<rg::binding::Read>(&last.bindings[tail + 1]);
    ASSERT_NE(radiance, nullptr) << label;
    // The radiance must be written by the pass directly before, so the apply pass reads this
    // frame's inference.
    const rg::PassRecord& before = passes[passes.size() - 2];
    EXPECT_TRUE(std::any_of(before.bindings.begin(), before.bindings.end(), [&](const rg::Binding& b) {
      const auto* w = std::get_if<rg::binding::ReadWrite>(&b);
      return w != nullptr && w->handle.index == radiance->handle.index;
    })) << label;
    const auto* out = std::get_if<rg::binding::ReadWrite>(&last.bindings[tail + 3]);
    ASSERT_NE(out, nullptr) << label;
    EXPECT_EQ(out->handle.index, std::get<rg::binding::ReadWrite>(pass.bindings[kOutputSlot]).handle.index) << label;
  }
}

// The cache's flag makes the output a fresh texture every frame, which the
// tracing pass overwrites; the persistent one waits untouched for the frames
// without the flag.
TEST_F(PathTracerRecordingTest, TheCachesFlagGivesAFreshOverwrittenOutputEveryFrame) {
  const struct {
    bool flag;
    std::uint32_t word;
  } frames[] = {{false, 1}, {true, 1}, {true, 1}, {false, 0}};
  // The last frame is the telling one: its word is 0 because the texture from frame 0 is still
  // under the tracer's handle after two flagged frames. Those two get 1 each time, as a fresh
  // texture has no history to accumulate onto.
  for (std::size_t f = 0; f < std::size(frames); ++f) {
    const rg::PassRecord& pass =
        trace({.nrc = tavik_nrc::NrcFrameMode::InferenceAndTraining, .nrc_flag = frames[f].flag});
    EXPECT_EQ(reset_word(pass), frames[f].word) << "frame " << f;
    EXPECT_EQ(constants_at<std::uint32_t>(pass, kHashGridSlot + 22 + kNrcBindings), frames[f].flag ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tavik_path_tracer
