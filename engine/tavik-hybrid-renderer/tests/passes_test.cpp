// What the hybrid frame's own passes declare in a recording graph: each
// constant block against a layout laid out by hand at its byte offsets; each
// compute pass's slots in order (named by what they bind, "-" for an empty
// slot), kernel and dispatch at 1921 × 1081; and the opacity-micromap view on
// devices with and without micromaps, and without a top level. The kernels
// run on the GPU in tests/gpu.
#include "tavik_hybrid_renderer/passes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_volumetric_fog/volumetric_fog.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_hybrid_renderer {
namespace {

namespace api = tavik_render_backend_api;
using Format = api::TextureFormat;
using Bytes = std::vector<std::byte>;

// ---- Constant blocks ----------------------------------------------------

// A block of `size` zero bytes with values put at the offsets the kernels read.
class HandLaid {
 public:
  // The vector constructor zero-fills, so a byte that no `at` call covers is expected to be zero
  // in the built block as well.
  explicit HandLaid(std::size_t size) : bytes_(size) {}
  template <class T>
  HandLaid& at(std::size_t offset, const T& value) {
    // The end of the value is checked, not just its start: a float at 1136 in a 1140-byte block
    // ends exactly at 1140 and passes, while one at 1140 is refused. `ADD_FAILURE` is used because
    // the `ASSERT_` macros need a function returning void; returning `*this` keeps the chain going
    // without writing past the vector.
    if (offset + sizeof(T) > bytes_.size()) {
      ADD_FAILURE() << "offset " << offset << " lies past the block";
      return *this;
    }
    // Copies the object's raw bytes, so T has to be trivially copyable and its width decides how
    // much is covered. A field that the block holds in 32 bits must be passed as `std::uint32_t`,
    // not as a one-byte bool. The offset needs no alignment.
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    return *this;
  }
  // Returns a copy, so the result outlives the temporary that a chain of `at` calls starts from.
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The constant builders return arrays whose size is part of their type; turning them into vectors
// lets blocks of different sizes share one table and lets a size mismatch be reported at run time.
template <std::size_t N>
Bytes as_vector(const std::array<std::byte, N>& block) {
  return Bytes(block.begin(), block.end());
}

// Byte i is (seed + 7i) mod 256: seed 3 gives 3, 10, 17 and so on. Because 7 is odd, the pattern
// repeats after 256 bytes and not sooner, so a record copied a few bytes off shows. Seeds 3 and
// 101 differ by 98 at every index, so swapping the current and previous cameras shows too.
CameraRecord camera_pattern(std::uint8_t seed) {
  CameraRecord record{};
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = std::byte(static_cast<std::uint8_t>(seed + i * 7));
  return record;
}

TEST(HybridPassConstants, EachBlockHasItsSizeAndItsFieldsAtTheirOffsets) {
  const CameraRecord camera = camera_pattern(3);
  const CameraRecord previous = camera_pattern(101);
  std::array<float, 16> reprojection{};
  // Sixteen different values, 0.5 to 15.5, so a transposed or shifted matrix cannot compare equal.
  for (std::size_t i = 0; i < reprojection.size(); ++i) reprojection[i] = 0.5F + static_cast<float>(i);
  const FrustumValues frustum{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::array<float, 3> water{0.25F, 0.5F, 0.75F};
  const std::array<float, 3> position{10.0F, 20.0F, 30.0F};
  const std::uint32_t w = 1921;
  const std::uint32_t h = 1081;

  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  };
  // The opening shared by the lighting and compositing blocks: the camera at 0, nine frustum
  // values at 528 (36 bytes, up to 564), then width and height. What belongs to a single pass
  // therefore starts at 572. The block is returned by value, so each case extends its own copy.
  const auto frame_head = [&](std::size_t size) {
    HandLaid block(size);
    block.at(0, camera).at(528, frustum).at(564, w).at(568, h);
    return block;
  };
  // Comparison is by bytes, so the expected floats must round just as the built ones do;
  // regrouping 0.001F * 1080.0F / 1081.0F could change the last bit. The tracer's settings are
  // given as enabled, force_2_states, x_ray: {true, false, true} yields 0 at 84 and 1 at 88.
  // `enabled` has no place in the block, since 88 plus 4 bytes already reaches its end at 92.
  const Case cases[] = {
      {"Reproject Texture", as_vector(reproject_constants(camera, previous, reprojection, w, h)),
       HandLaid(1140)
           .at(0, camera)
           .at(528, previous)
           .at(1056, reprojection)
           .at(1120, w)
           .at(1124, h)
           .at(1128, 1.0F / 1921.0F)
           .at(1132, 1.0F / 1081.0F)
           .at(1136, 0.001F * 1080.0F / 1081.0F)
           .bytes()},
      {"Sun Direct Lighting", as_vector(sun_lighting_constants(camera, frustum, w, h, 1u)),
       frame_head(576).at(572, std::uint32_t{1}).bytes()},
      {"Compositing Pass - Part 1, GI on", as_vector(compositing_part1_constants(camera, frustum, w, h, true, 0u)),
       frame_head(588)
           .at(572, 1.0F / 1921.0F)
           .at(576, 1.0F / 1081.0F)
           .at(580, std::uint32_t{1})
           .at(584, std::uint32_t{0})
           .bytes()},
      {"Compositing Pass - Part 1, GI off",
       as_vector(compositing_part1_constants(camera, frustum, w, h, false, kNoMaterialModel)),
       frame_head(588)
           .at(572, 1.0F / 1921.0F)
           .at(576, 1.0F / 1081.0F)
           .at(580, std::uint32_t{0})
           .at(584, kNoMaterialModel)
           .bytes()},
      {"Compositing Pass - Part 2", as_vector(compositing_part2_constants(camera, frustum, w, h, water, 0.15F)),
       frame_head(596).at(572, 1.0F / 1921.0F).at(576, 1.0F / 1081.0F).at(580, water).at(592, 0.15F).bytes()},
      {"Simple Tracer, x-ray", as_vector(omm_constants(reprojection, position, w, h, {true, false, true})),
       HandLaid(92)
           .at(0, reprojection)
           .at(64, position)
           .at(76, w)
           .at(80, h)
           .at(84, std::uint32_t{0})
           .at(88, std::uint32_t{1})
           .bytes()},
      {"Simple Tracer, two states", as_vector(omm_constants(reprojection, position, w, h, {true, true, false})),
       HandLaid(92)
           .at(0, reprojection)
           .at(64, position)
           .at(76, w)
           .at(80, h)
           .at(84, std::uint32_t{1})
           .at(88, std::uint32_t{0})
           .bytes()},
  };
  for (const Case& c : cases) {
    // The sizes must agree before the loop below, which indexes both vectors by the length of the
    // built one.
    ASSERT_EQ(c.built.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.built.size(); ++i) {
      // Stops at the first differing byte and prints its index, which can be looked up directly
      // among the offsets in the table.
      ASSERT_EQ(c.built[i], c.expected[i]) << c.name << ": byte " << i;
    }
  }
}

// The tolerance is 0.001 × 1080 / height: doubling the height from 1080 to 2160 halves it to
// 0.0005. The second half reads the value back out of a finished block, to show that the block
// takes the height and not the width.
TEST(HybridPassConstants, TheReprojectionDepthToleranceScalesInverselyWithTheHeight) {
  EXPECT_FLOAT_EQ(reprojection_depth_tolerance(1080), 0.001F);
  EXPECT_FLOAT_EQ(reprojection_depth_tolerance(2160), 0.0005F);
  float stored = 0.0F;
  // The array returned by `reproject_constants` is a temporary that lives until the end of this
  // statement, so the copy has to happen in the same expression. 1136 is the offset of the last
  // four bytes of the 1140-byte block.
  std::memcpy(&stored, reproject_constants({}, {}, {}, 3840, 2160).data() + 1136, 4);
  EXPECT_FLOAT_EQ(stored, 0.0005F);
}

// ---- Recorded passes ----------------------------------------------------

class CapableDevice final : public rg::testing::TestDevice {
 public:
  // Returns a reference to the public `caps`, so a test can change capabilities after the device
  // is built and later queries see the new values.
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  api::DeviceCapabilities caps;
};

// Answers every lookup with a pipeline that carries the requested name, so a recorded pass reveals
// which kernel it asked for. The permutation and feature arguments are dropped, which means these
// tests cannot tell one variant of a kernel from another.
class NamedPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t) const override {
    return named(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name,
                                                            tavik_shader_database::ShaderFeatureFlags) const override {
    return named(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags, std::uint32_t) const override {
    return named(name);
  }
  // Reports no features, here and in `base_features`, so code that picks a variant from what is
  // available finds nothing to add.
  tavik_shader_database::ShaderFeatureFlags available_features(std::string_view) const override {
    return tavik_shader_database::ShaderFeatureFlags::None;
  }
  tavik_shader_database::ShaderFeatureFlags base_features(std::string_view) const override {
    return tavik_shader_database::ShaderFeatureFlags::None;
  }

 private:
  static std::shared_ptr<api::Pipeline> named(std::string_view name) {
    // Makes a new object on each call; two lookups of one name give different pointers, so
    // pipelines have to be compared by `name()`.
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
};

// What `expect_pass` checks for one pass. `slots` uses the spelling of `slot_names`, and the
// string views here refer to literals, so nothing needs to keep them alive.
struct ExpectedPass {
  std::string_view name;
  std::string_view pipeline;
  std::vector<std::string> slots;
};

class HybridPassRecordingTest : public ::testing::Test {
 protected:
  // One more than 1920 and 1080, which are both multiples of 8. Group counts must round up here:
  // 1921 / 8 = 240.125 gives 241 and 1081 / 8 = 135.125 gives 136, where truncation would leave
  // the last column and row out.
  static constexpr std::uint32_t kWidth = 1921;
  static constexpr std::uint32_t kHeight = 1081;

  // Runs after the members are constructed, so `graph` is ready for the `texture` and `buffer`
  // helpers. `frame` receives plain pointers into the optionals, which is why they are filled
  // before their addresses are taken and must live as long as the frame is used.
  HybridPassRecordingTest() {
    device.caps.supports_pipeline_ray_tracing = true;
    device.caps.supports_pipeline_opacity_micromaps = true;
    // The four members set to `nullopt` match the four "-" entries of `kSkySlots`; giving one of
    // them a value would call for a change there.
    sky.emplace(tavik_sky::SkyResources{.cubemap = texture("sky cube", Format::R8g8b8a8Unorm),
                                        .transmittance_lut = std::nullopt,
                                        .sky_view_lut = std::nullopt,
                                        .aerial_perspective_lut = std::nullopt,
                                        .sky_disk_constants = buffer("sky disk"),
                                        .atmosphere_constants = std::nullopt});
    visibility.emplace(texture("visibility", Format::R32Uint));
    depth.emplace(texture("depth", Format::D32Float));
    previous_depth.emplace(texture("previous depth", Format::D32Float));
    // The first three share a format, so it is their names that expose a mix-up in the binding
    // order. `g4` is supplied although no expected slot list contains it, so a pass that began to
    // bind it would fail.
    gbuffer.emplace(tavik_gbuffer::GBuffers{
        texture("g0", Format::R16g16Sfloat), texture("g1", Format::R16g16Sfloat), texture("g2", Format::R16g16Sfloat),
        texture("g3", Format::R16g16b16a16Sfloat), texture("g4", Format::R8Uint), std::nullopt});
    scene_buffer.emplace(buffer("scene"));
    geometry_buffer.emplace(buffer("geometry"));
    frame.width = kWidth;
    frame.height = kHeight;
    frame.geometry.visibility = &*visibility;
    frame.geometry.depth = &*depth;
    frame.geometry.previous_depth = &*previous_depth;
    frame.gbuffer = &*gbuffer;
    frame.sky = &*sky;
    // This model is the 0 that the material field of the first compositing block is compared with
    // further down.
    frame.material_model = tavik_material_api::MaterialModel::WeidlichWilkie;
    // `read` is called on a moved builder and hands back the builder to go on with, so a callback
    // must return that result rather than the one it was given.
    frame.scene_bindings = [this](rg::PassBuilder pass) { return std::move(pass).read(*scene_buffer); };
    frame.geometry_bindings = [this](rg::PassBuilder pass) {
      // The builder is assigned back after each `read`, since the call consumes it. Eight reads of
      // one buffer stand for the geometry set, so the tests see its length and position but not
      // the order within it.
      for (int i = 0; i < 8; ++i) pass = std::move(pass).read(*geometry_buffer);
      return pass;
    };
  }

  rg::RenderGraphTexture texture(const char* name, Format format) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(kWidth, kHeight), format, api::TextureUsage::SAMPLED));
  }
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 64, {.usage = api::BufferUsage::Storage});
  }

  // Gives "?" for an empty resource entry and for a kind of resource without a `name` member, so
  // an odd binding appears as a readable mismatch. An index past the list makes `at` throw.
  std::string resource_name(std::uint32_t index) const {
    const auto& entry = graph.resources().at(index);
    if (!entry) return "?";
    return std::visit(
        [](const auto& e) -> std::string {
          // The `requires` test is made separately for each alternative of the variant, so the
          // lambda also compiles for those that have no name.
          if constexpr (requires { e.name; }) {
            return std::string(e.name.view());
          } else {
            return "?";
          }
        },
        *entry);
  }
  // Each slot named by what it binds: a resource's name, "-" for an empty
  // slot, "k" for each four bytes of an inline constant block.
  std::vector<std::string> slot_names(const rg::PassRecord& record) const {
    std::vector<std::string> names;
    for (const rg::Binding& binding : record.bindings) {
      if (std::holds_alternative<rg::binding::Empty>(binding)) {
        names.emplace_back("-");
      } else if (const auto* read = std::get_if<rg::binding::Read>(&binding)) {
        names.push_back(resource_name(read->handle.index));
      } else if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) {
        // The "w:" prefix keeps a written texture apart from the same texture being read; without
        // it a pass binding its target as an input would still match.
        names.push_back("w:" + resource_name(write->handle.index));
      } else if (const auto* constants = std::get_if<rg::binding::Constants>(&binding)) {
        // A 16-byte inline block adds four entries, so positions after it in the list count 32-bit
        // words and not bindings.
        names.insert(names.end(), constants->bytes.size() / 4, "k");
      } else {
        // Any other kind of binding still takes one entry, which keeps the later slots at their
        // right positions.
        names.emplace_back("other");
      }
    }
    return names;
  }
  // Returns the first record of that name, or null. Where a test records the same pass twice, this
  // finds the earlier one, so such a test must search for itself.
  const rg::PassRecord* pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return &record;
    }
    return nullptr;
  }
  // A failed `ASSERT_` leaves just this helper, not the calling test, so the caller's loop goes on
  // to check the remaining passes.
  void expect_pass(const ExpectedPass& expected) const {
    const rg::PassRecord* record = pass(expected.name);
    ASSERT_NE(record, nullptr) << expected.name;
    EXPECT_EQ(slot_names(*record), expected.slots) << expected.name;
    // Null when the pass is of another kind, such as a ray trace, so it is asserted before the
    // pipeline and group counts are read.
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record->kind);
    ASSERT_NE(dispatch, nullptr) << expected.name;
    EXPECT_EQ(dispatch->pipeline->name(), expected.pipeline) << expected.name;
    EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), (std::array<std::uint32_t, 3>{241, 136, 1}))
        << expected.name;
  }
  // The bytes of the "constants" buffer that slot `slot` of `name` reads.
  Bytes constants_at(std::string_view name, std::size_t slot) const {
    // The function returns a value and so cannot use `ASSERT_`. A missing pass, a slot that is not
    // a read or a resource without data gives an empty vector instead, which fails the caller's
    // comparison with a non-empty block.
    const rg::PassRecord* record = pass(name);
    if (record == nullptr) return {};
    const auto* read = std::get_if<rg::binding::Read>(&record->bindings.at(slot));
    if (read == nullptr) return {};
    const auto* data = std::get_if<rg::BufferWithData>(&*graph.resources().at(read->handle.index));
    if (data == nullptr) return {};
    return *data->contents;
  }

  static std::vector<std::string> repeated(const std::string& name, std::size_t count) {
    return std::vector<std::string>(count, name);
  }
  static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // `device` must stay above `graph`: members are initialised in the order they are declared, and
  // the graph's initialiser uses the device.
  CapableDevice device;
  NamedPipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  PassFrame frame;
  std::optional<tavik_sky::SkyResources> sky;
  std::optional<rg::RenderGraphTexture> visibility, depth, previous_depth;
  std::optional<tavik_gbuffer::GBuffers> gbuffer;
  std::optional<rg::RenderGraphBuffer> scene_buffer, geometry_buffer;
};

// The sky binds its disk constants, its cubemap and four empty slots here.
const std::vector<std::string> kSkySlots{"sky disk", "sky cube", "-", "-", "-", "-"};
// The virtual-texturing set's slots when the frame has none.
constexpr std::size_t kVirtualTextureSlots =
    tavik_scene_runtime_api::mesh_bindings::SceneBindings::kAbsentVirtualTextureSlots;

TEST_F(HybridPassRecordingTest, EachComputePassBindsItsSlotsInOrderAndDispatchesEightByEightGroups) {
  const rg::RenderGraphTexture reprojection = create_reprojection_texture(graph, kWidth, kHeight);
  // The empty arguments are zero values, and the camera and frustum of `frame` are not set by the
  // fixture either. The expected blocks further down are therefore built from `{}`, with just the
  // size and the pass's own fields filled in.
  reproject_texture(graph, pipelines, frame, {}, {}, reprojection);
  // Asks for the skin targets as well, which fills the three "w:Skin" slots expected below.
  const SunLightingTargets sun = create_sun_lighting_targets(graph, kWidth, kHeight, true);
  const rg::RenderGraphTexture shadow = texture("sun shadow", Format::R8Unorm);
  sun_direct_lighting(graph, pipelines, frame, {.sun_shadow = &shadow}, sun);
  const rg::RenderGraphTexture albedo = texture("Albedo buffer", Format::R8g8b8a8Unorm);
  const rg::RenderGraphTexture gi = texture("gi", Format::R11g11b10Ufloat);
  // The sun pass's target goes into this pass and this pass's result into the next, so the calls
  // must keep this order. Inputs not named here stay unset and appear as "-".
  const rg::RenderGraphTexture part1 = compositing_part1(
      graph, pipelines, frame,
      {.sun_lighting = &sun.lighting, .albedo = &albedo, .global_illumination = &gi, .global_illumination_on = true});
  compositing_part2(graph, pipelines, frame, {.part1 = &part1});

  const std::vector<std::string> scene{"scene"};
  const std::vector<std::string> geometry = repeated("geometry", 8);
  const std::vector<std::string> sky_slots = kSkySlots;
  // The frame has no virtual textures: the set's slots, bound last, stay empty.
  const std::vector<std::string> no_virtual_textures = repeated("-", kVirtualTextureSlots);
  // The shared sets are spliced in with `joined`, so a change to the scene, geometry or sky set is
  // made in one place. In the first compositing pass the global illumination input comes after the
  // target that is written, so the target is not the last slot of the pass's own part.
  const ExpectedPass expected[] = {
      {"Reproject Texture",
       "reprojection_texture",
       {"depth", "previous depth", "g2", "g3", "constants", "w:Reprojection helper texture"}},
      {"Sun Direct Lighting", "sun-direct-lighting",
       joined({scene,
               geometry,
               sky_slots,
               {"constants", "depth", "g2", "g1", "visibility", "g0", "g3", "sun shadow", "-", "-",
                "w:Sun Direct Lighting", "w:Skin - Diffuse Direct Lighting", "w:Skin - Specular Direct Lighting",
                "w:Skin - Data Mask", "-", "-"},
               no_virtual_textures})},
      {"Compositing Pass - Part 1", "compositing",
       joined({scene,
               geometry,
               sky_slots,
               {"constants", "visibility", "g3", "g0", "Sun Direct Lighting", "Albedo buffer", "-", "-", "depth", "g1",
                "-", "-", "-", "-", "-", "-", "-", "w:Compositing target: Part 1", "gi"},
               no_virtual_textures})},
      {"Compositing Pass - Part 2", "compositing-part-2",
       joined({{"constants"},
               sky_slots,
               {"depth", "Compositing target: Part 1", "-", "-", "-", "-"},
               repeated("-", 17),
               {"w:Compositing target: Part 2"}})},
  };
  for (const ExpectedPass& e : expected) expect_pass(e);

  // The blocks the passes upload are the ones laid out above, for this frame.
  EXPECT_EQ(constants_at("Reproject Texture", 4), as_vector(reproject_constants({}, {}, {}, kWidth, kHeight)));
  // Slot 15 follows 1 scene, 8 geometry and 6 sky slots, which take 0 to 14. In the reprojection
  // pass four textures come first, hence slot 4 there.
  EXPECT_EQ(constants_at("Compositing Pass - Part 1", 15),
            as_vector(compositing_part1_constants({}, {}, kWidth, kHeight, true, 0u)));
  // Reads the values in force now instead of repeating numbers, so the expectation follows the
  // water settings if they change.
  const tavik_water_api::WaterTransmittance water = tavik_water_api::WaterTransmittance::current();
  EXPECT_EQ(constants_at("Compositing Pass - Part 2", 0),
            as_vector(compositing_part2_constants({}, {}, kWidth, kHeight, water.color, water.at_distance)));
}

// The three skin targets' slots are empty without skin rendering; the FG
// texture's slot after them is empty without the texture and reads it when given.
TEST_F(HybridPassRecordingTest, WithoutSkinRenderingTheSunLightingPassLeavesItsLastThreeSlotsEmpty) {
  const rg::RenderGraphTexture fg = texture("Preintegrate FG texture", Format::R16g16Sfloat);
  // Both rounds use targets without skin, so the one difference between them is the optional
  // texture.
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "with the FG texture" : "without");
    const SunLightingTargets sun = create_sun_lighting_targets(graph, kWidth, kHeight, false);
    EXPECT_FALSE(sun.skin.has_value());
    sun_direct_lighting(graph, pipelines, frame, {.preintegrated_fg = given ? &fg : nullptr}, sun);
    // Both record into the same graph: this one's pass is the last of the name.
    const rg::PassRecord* record = nullptr;
    // `pass` would return the first round's record in the second round, so the loop runs to the
    // end and keeps the last match.
    for (const rg::PassRecord& r : graph.passes()) {
      if (r.name.view() == "Sun Direct Lighting") record = &r;
    }
    ASSERT_NE(record, nullptr);
    const std::vector<std::string> slots = slot_names(*record);
    // One scene, eight geometry, six sky and sixteen slots of the pass's own, then the
    // virtual-texturing set. Asserting the total first keeps the iterator arithmetic below within
    // the vector.
    ASSERT_EQ(slots.size(), 1u + 8u + 6u + 16u + kVirtualTextureSlots);
    // Counts back over the virtual-texturing slots and then six more: the lighting target, three
    // skin slots, the optional texture and one slot that stays empty in both rounds.
    EXPECT_EQ(std::vector<std::string>(slots.end() - kVirtualTextureSlots - 6, slots.end() - kVirtualTextureSlots),
              (std::vector<std::string>{"w:Sun Direct Lighting", "-", "-", "-", given ? "Preintegrate FG texture" : "-",
                                        "-"}));
  }
}

TEST_F(HybridPassRecordingTest, FogTakesTheSeventeenSlotsTheSecondCompositingPassKeepsEmptyWithoutIt) {
  const rg::RenderGraphTexture part1 = texture("part 1", Format::R11g11b10Ufloat);
  const auto fog_texture = [&](const char* name) {
    return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d3(8, 8, 8), Format::R16Sfloat,
                                                              api::TextureUsage::SAMPLED));
  };
  // The four textures have different names because the check below depends on their order.
  const tavik_volumetric_fog::VolumetricFogOutput fog{fog_texture("density"),
                                                      fog_texture("shadow"),
                                                      fog_texture("transmittance"),
                                                      fog_texture("scattered"),
                                                      {},
                                                      1,
                                                      2,
                                                      3};
  compositing_part2(graph, pipelines, frame, {.part1 = &part1, .fog = &fog});
  const rg::PassRecord* record = pass("Compositing Pass - Part 2");
  ASSERT_NE(record, nullptr);
  const std::vector<std::string> slots = slot_names(*record);
  // The same 31 slots as in the frame without fog, so supplying it does not move the target out of
  // the last place.
  ASSERT_EQ(slots.size(), 1u + 6u + 6u + 17u + 1u);
  // The seventeen fog slots are 13 to 29 and the target is 30. The range from end - 5 to end - 1
  // is 26 to 29, the last four fog slots, with the target excluded.
  EXPECT_EQ(std::vector<std::string>(slots.end() - 5, slots.end() - 1),
            (std::vector<std::string>{"density", "shadow", "transmittance", "scattered"}));
}

// ---- The opacity-micromap view ------------------------------------------

// One frame of the view in a graph of its own; the toggle starts at `start`
// as its retail value, so only a set operation marks it changed.
struct OmmFrame {
  // The capabilities are set after `graph` has been built from the device, and `record` later
  // passes the device itself to the view.
  explicit OmmFrame(const api::DeviceCapabilities& caps) { device.caps = caps; }

  // The callbacks capture locals of this function by reference, so they may run only while
  // `omm_visualization` is executing; the frame and inputs end with this call.
  std::optional<rg::RenderGraphTexture> record(bool with_tlas) {
    const rg::RenderGraphBuffer data = graph.create_buffer("data", 64, {.usage = api::BufferUsage::Storage});
    const rg::RenderGraphBuffer tlas =
        graph.create_buffer("tlas", 64, {.usage = api::BufferUsage::AccelerationStructure});
    PassFrame frame;
    frame.width = 1921;
    frame.height = 1081;
    frame.scene_bindings = [&](rg::PassBuilder p) { return std::move(p).read(data); };
    frame.geometry_bindings = [&](rg::PassBuilder p) {
      for (int i = 0; i < 8; ++i) p = std::move(p).read(data);
      return p;
    };
    OmmViewInputs inputs;
    // A null pointer is how the view is told that there is no top level; the buffer itself is
    // created in either case.
    inputs.tlas = with_tlas ? &tlas.handle : nullptr;
    inputs.mesh_buffer_bindings = [&](rg::PassBuilder p) { return std::move(p).read(data).read(data).read(data); };
    return omm_visualization(graph, pipelines, device, toggle, frame, inputs);
  }
  const rg::PassRecord* tracer() const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == "Simple Tracer") return &record;
    }
    return nullptr;
  }

  // With all three fields on, switching off `enabled` can be told apart from clearing the whole
  // value.
  static constexpr OmmVisualizationSettings kStart{true, true, true};
  CapableDevice device;
  NamedPipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_feature_toggles::DevelopmentFeatureToggle<OmmVisualizationSettings> toggle{kStart, "d813d458ee177c77"};
};

// The inline capabilities stay on in every combination, so a view that consulted them instead of
// the pipeline ones would wrongly stay on and fail the test.
api::DeviceCapabilities tracing_caps(bool pipeline_tracing, bool micromaps) {
  api::DeviceCapabilities caps;
  caps.supports_inline_ray_tracing = true;
  caps.supports_inline_opacity_micromaps = true;
  caps.supports_pipeline_ray_tracing = pipeline_tracing;
  caps.supports_pipeline_opacity_micromaps = micromaps;
  return caps;
}

// The three cases leave out one capability, the other, and both, which shows that the view needs
// the two together. Having a top level in each case rules that out as the reason for adding
// nothing.
TEST(HybridMicromapView, ADeviceWithoutPipelineMicromapsSwitchesTheViewOffKeepingTheOtherFields) {
  const struct {
    const char* name;
    bool pipeline_tracing;
    bool micromaps;
  } cases[] = {{"no pipeline micromaps", true, false}, {"no pipeline tracing", false, true}, {"neither", false, false}};
  for (const auto& c : cases) {
    // A new frame for each case, because recording changes the toggle and a second case would
    // otherwise start with the view already off.
    OmmFrame frame(tracing_caps(c.pipeline_tracing, c.micromaps));
    EXPECT_FALSE(frame.record(true).has_value()) << c.name;
    EXPECT_EQ(frame.tracer(), nullptr) << c.name;
    EXPECT_TRUE(frame.graph.passes().empty()) << c.name;
    const OmmVisualizationSettings after = frame.toggle.get();
    EXPECT_FALSE(after.enabled) << c.name;
    EXPECT_TRUE(after.force_2_states) << c.name;
    EXPECT_TRUE(after.x_ray) << c.name;
    EXPECT_TRUE(frame.toggle.changed()) << c.name;
  }
}

// A missing top level is treated differently from a missing capability: the setting is left as it
// was, so a later frame that has a top level still finds the view enabled.
TEST(HybridMicromapView, WithoutATopLevelNothingIsAddedAndTheToggleStaysOn) {
  OmmFrame frame(tracing_caps(true, true));
  EXPECT_FALSE(frame.record(false).has_value());
  EXPECT_TRUE(frame.graph.passes().empty());
  EXPECT_TRUE(frame.toggle.get().enabled);
  EXPECT_FALSE(frame.toggle.changed());
}

TEST(HybridMicromapView, ACapableDeviceTracesTheViewInAPassCompilationKeeps) {
  OmmFrame frame(tracing_caps(true, true));
  const std::optional<rg::RenderGraphTexture> view = frame.record(true);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->desc.format, Format::R8g8b8a8Unorm);
  EXPECT_EQ((std::array{view->desc.width, view->desc.height}), (std::array<std::uint32_t, 2>{1921, 1081}));
  EXPECT_FALSE(frame.toggle.changed());
  const rg::PassRecord* record = frame.tracer();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->root_marker.has_value());
  const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record->kind);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->pipeline->name(), "opacity-micromaps-debug-pipeline");
  // A ray trace is sized in pixels, so the full 1921 × 1081 is expected here and not the
  // rounded-up group counts of the compute passes.
  EXPECT_EQ((std::array{trace->width, trace->height, trace->depth}), (std::array<std::uint32_t, 3>{1921, 1081, 1}));
  const auto& sbt =
      std::get<rg::ShaderBindingTableDesc>(*frame.graph.resources().at(trace->shader_binding_table.index));
  EXPECT_EQ(sbt.name.view(), "Omm Visualization SBT");
  // The table refers to its shaders by index: 0 for ray generation, 1 for the hit group and 2 for
  // the miss shader. They have to agree with the order of the groups in the pipeline, or a ray
  // would run the wrong shader.
  EXPECT_EQ(sbt.records.hit_group_entries, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(sbt.records.miss_entries, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(sbt.records.ray_generation_entry, 0u);
  // Constants, the top level, eight geometry, three mesh-buffer and one scene slot, then the view.
  ASSERT_EQ(record->bindings.size(), 1u + 1u + 8u + 3u + 1u + 1u);
  const auto* tlas = std::get_if<rg::binding::Read>(&record->bindings[1]);
  ASSERT_NE(tlas, nullptr);
  // The constants are held as a `BufferWithData`, so this alternative shows that slot 1 is not a
  // second upload block.
  EXPECT_TRUE(std::holds_alternative<rg::TransientBuffer>(*frame.graph.resources().at(tlas->handle.index)));
  const auto* constants = std::get_if<rg::binding::Read>(&record->bindings[0]);
  ASSERT_NE(constants, nullptr);
  const auto& block = std::get<rg::BufferWithData>(*frame.graph.resources().at(constants->handle.index));
  // `kStart` has both options on, so the words at 84 and 88 are 1, while the matrix and position
  // stay zero because the frame does not set them.
  EXPECT_EQ(*block.contents, as_vector(omm_constants({}, {}, 1921, 1081, OmmFrame::kStart)));
  EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(record->bindings.back()));
  // Nothing reads the view, yet compilation keeps its pass.
  const rg::CompiledRenderGraph compiled = rg::compile(std::move(frame.graph));
  // The graph has been moved into `compile`, so `record`, `trace`, `sbt` and `block`, which point
  // into it, must not be used from here on. Counting over all groups also catches a pass that was
  // kept twice.
  std::size_t kept = 0;
  for (const rg::PassGroup& group : compiled.pass_groups) {
    for (const rg::PassRecord& pass : group.passes) kept += pass.name.view() == "Simple Tracer" ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace tavik_hybrid_renderer
