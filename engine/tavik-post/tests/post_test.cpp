// What the post pass and colour management record: the flag word and
// constants of the toggles as they stand, the dither table, the passes and
// their slots, and when output transforms are uploaded and released.

#include "tavik_post/post.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_post/color_management.hpp"
#include "tavik_post/post_editor.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_post {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace editor = post_editor;
using color_management::ColorManagement;
using tavik_color_space::DisplayColorSpace;
using tavik_foundation::testing::capture_logs;

// Counts captured records by target alone, whatever their level. The capture is shared by all
// callers, so clear it first to count just the records of one step.
std::size_t warnings_with(std::string_view target) {
  std::size_t count = 0;
  for (const auto& record : capture_logs().records()) count += record.target == target ? 1 : 0;
  return count;
}

// A recording device whose four-channel 32-bit floats sample linearly, so the
// colour transforms' cubes are uploaded as 32-bit floats.
struct ColorDevice : rg::testing::TestDevice {
  ColorDevice() {
    format_support.insert(tavik_render_backend_api_types::MustQuerySupportFormat::R32g32b32a32Sfloat,
                          api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::SAMPLING_LINEAR);
  }
};

// Records passes into a graph without running them, then lets the tests inspect the records. The
// editor toggles are global, so what a test switches on would reach the next one without the reset
// in `TearDown`.
class PostRecording : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs().clear(); }
  void TearDown() override {
    editor::kEnableColorGrading.set(false);
    editor::kChromaticAberration.set(std::nullopt);
    editor::kMotionBlur.set(false);
    editor::kEnableWireframe.set(false);
  }
  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat,
                                      api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  }
  // The names come in the order the passes were recorded, which lets a test check the order as
  // well as the set.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }

  // Members are built from top to bottom and destroyed in reverse. The graph's store is built from
  // the device, so the device must stay declared before it.
  ColorDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(PostRecording, DefaultsGiveFlags0x86AndIdentityAdjustments) {
  // The last argument says whether a grading cube is available. It is true here, yet bit 0 stays
  // clear because the grading switch is off.
  const post::PostConstants c = post::post_constants(100, 50, 0.5f, api::TextureFormat::R8g8b8a8Unorm, true);
  // 0x86 is 0x80 + 0x04 + 0x02, so bits 1, 2 and 7 are set by default.
  EXPECT_EQ(c.flags, 0x86u);
  EXPECT_EQ(c.dither_amplitude, 1.0f / 255.0f);
  EXPECT_EQ(c.exposure, 0.5f);
  EXPECT_EQ(c.vignetting_strength, 0.5f);
  EXPECT_EQ(c.vignetting_softness, 0.5f);
  EXPECT_EQ(c.lens_distortion, -0.15f);
  EXPECT_EQ(c.cubic_distortion, 0.6f);
  // An absent aberration also gives strength 0, so this constant cannot tell "off" from "on at 0";
  // the flag word does that.
  EXPECT_EQ(c.chromatic_aberration, 0.0f);
  EXPECT_EQ(c.image_zoom, 1.0f);
  EXPECT_EQ(c.brightness, 0.0f);
  EXPECT_EQ(c.contrast, 1.0f);
  EXPECT_EQ(c.width, 100u);
  EXPECT_EQ(c.height, 50u);
  EXPECT_EQ(c.vibrance, 0.15f);
  EXPECT_EQ(c.vibrance_balance, (std::array{1.0f, 1.0f, 1.0f}));
  // Both colours are packed with their strength as the fourth number: color_max and strength_max,
  // then color_min and strength_min.
  EXPECT_EQ(c.color_levels, (std::array{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.001f}));
  EXPECT_EQ(c.color_tint, (std::array{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(c.color_tint_strength, 0.1f);

  // Grading needs both the switch and a cube; chromatic aberration is on when present, even at 0.
  editor::kEnableColorGrading.set(true);
  // The switch is on but there is no cube, so the word stays at 0x86. With a cube, the next line
  // gains bit 0: 0x86 + 0x01 = 0x87.
  EXPECT_EQ(post::post_constants(8, 8, 1, api::TextureFormat::R8g8b8a8Unorm, false).flags, 0x86u);
  EXPECT_EQ(post::post_constants(8, 8, 1, api::TextureFormat::R8g8b8a8Unorm, true).flags, 0x87u);
  editor::kChromaticAberration.set(0.0f);
  // Aberration adds 0x40 to the word: 0x87 + 0x40 = 0xC7. A strength of 0 still sets it, because
  // presence is what counts.
  EXPECT_EQ(post::post_constants(8, 8, 1, api::TextureFormat::R8g8b8a8Unorm, true).flags, 0xC7u);
  editor::kChromaticAberration.set(0.25f);
  EXPECT_EQ(post::post_constants(8, 8, 1, api::TextureFormat::R8g8b8a8Unorm, true).chromatic_aberration, 0.25f);
}

// The amplitude is one step of the output's colour channels: 1/255 for 8 bits, 1/1023 for 10 bits,
// and 0 for the float formats. The sRGB format gets the 8-bit amplitude too, but also logs a
// message.
TEST_F(PostRecording, DitherFollowsTheOutputFormat) {
  const struct {
    api::TextureFormat format;
    float amplitude;
    bool warns;
  } cases[] = {
      {api::TextureFormat::R8g8b8a8Unorm, 0.003921569f, false},
      {api::TextureFormat::B8g8r8a8Unorm, 0.003921569f, false},
      {api::TextureFormat::R10g10b10a2Unorm, 0.0009775171f, false},
      {api::TextureFormat::R16g16b16a16Sfloat, 0.0f, false},
      {api::TextureFormat::R11g11b10Ufloat, 0.0f, false},
      {api::TextureFormat::R8g8b8a8UnormSrgb, 0.003921569f, true},
  };
  for (const auto& c : cases) {
    // Cleared for every row, so that a record from one format is not counted against the next.
    capture_logs().clear();
    // The comparison is exact, so each literal must round to the very float the function returns.
    EXPECT_EQ(post::dither_amplitude(c.format), c.amplitude);
    EXPECT_EQ(warnings_with("tavik_post::post"), c.warns ? 1u : 0u);
  }
}

TEST_F(PostRecording, DefaultFrameIsOnePostPassWithEmptyOptionalSlots) {
  ColorManagement colors(device);
  // The output transforms are uploaded by `update`, not by the constructor, so it runs before the
  // frame's resources are asked for.
  colors.update(device, DisplayColorSpace::Srgb);
  const auto resources = colors.display_adjustment_buffer(graph);
  // No look is set and the output is sRGB, so both optional resources are absent. That is what
  // leaves their slots empty below.
  EXPECT_FALSE(resources.lmt);
  EXPECT_FALSE(resources.display_adjustment);

  const rg::RenderGraphTexture color = texture("Lit scene", 13, 9);
  const rg::RenderGraphTexture motion = texture("Motion", 13, 9);
  // Motion blur on with only one of its two inputs: no blur pass.
  editor::kMotionBlur.set(true);
  const rg::RenderGraphTexture target = post::Post::render(graph, pipelines, {color, &motion, nullptr, 1.0f, 1.0f},
                                                           api::TextureFormat::R8g8b8a8Unorm, resources);
  EXPECT_EQ(pass_names(), std::vector<std::string>{"post pass"});
  // The result takes its size from the input, 13 wide, but its format from the argument: a 16-bit
  // float scene becomes an 8-bit target.
  EXPECT_EQ(target.desc.width, 13u);
  EXPECT_EQ(target.desc.format, api::TextureFormat::R8g8b8a8Unorm);
  const rg::PassRecord& pass = graph.passes().back();
  // The count stays at nine whether or not the optional inputs exist. A missing input leaves an
  // `Empty` in its slot, so the later slots keep their numbers.
  ASSERT_EQ(pass.bindings.size(), 9u);
  for (const std::size_t slot : {3u, 4u, 6u, 7u, 8u}) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(pass.bindings[slot])) << slot;
  }
  // `std::get` throws for another kind of pass, so this also checks that the post pass is a direct
  // dispatch.
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ(std::string(dispatch.pipeline->name()), "post#0");
  // 13 × 9 needs a second group in both directions.
  EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{2, 2, 1}));
}

// The grading switch stays off here, and the slots are filled all the same: they follow the
// presence of the cube, while bit 0 of the flags also needs the switch.
TEST_F(PostRecording, ALoadedGradingCubeFillsItsTwoSlots) {
  ColorManagement colors(device);
  colors.update(device, DisplayColorSpace::Srgb);
  auto resources = colors.display_adjustment_buffer(graph);
  api::TextureCreateDesc cube_desc;
  cube_desc.texture_type = api::TextureType::Type3d;
  // The edge is 5 on all three axes and must agree with the size handed to `GradingCube` below.
  cube_desc.width = cube_desc.height = cube_desc.depth = 5;
  resources.grading =
      tavik_color_grading::GradingCube{graph.import_texture(device.create_texture("cube", cube_desc)), 5};
  post::Post::render(graph, pipelines, {texture("Lit scene", 8, 8), nullptr, nullptr, 1.0f, 1.0f},
                     api::TextureFormat::R8g8b8a8Unorm, resources);
  const rg::PassRecord& pass = graph.passes().back();
  ASSERT_EQ(pass.bindings.size(), 9u);
  // Slot 3 must hold the very texture that was imported, not merely some texture.
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[3]).handle, resources.grading->texture.handle.current());
  EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(pass.bindings[4])) << "the cube's edge";
}

TEST_F(PostRecording, MotionBlurAndWireframeRunWhenSuppliedAndSwitchedOn) {
  ColorManagement colors(device);
  colors.update(device, DisplayColorSpace::Hdr10);
  // A maximum of 600 in place of 1000 on an HDR10 output is what makes the adjustment buffer
  // exist; with 1000 there would be none and its slot would stay empty.
  colors.display_adjustment = {0.0f, 600.0f};
  const auto resources = colors.display_adjustment_buffer(graph);
  ASSERT_TRUE(resources.display_adjustment);
  const rg::RenderGraphTexture color = texture("Lit scene", 16, 16);
  const rg::RenderGraphTexture motion = texture("Motion", 16, 16);
  const rg::RenderGraphTexture frame = texture("Frame", 16, 16);
  const rg::RenderGraphTexture surfaces = texture("Surface ids", 16, 16);
  editor::kMotionBlur.set(true);
  editor::kEnableWireframe.set(true);
  // Blur gets both of its inputs this time, and the sixth member supplies the surface ids for the
  // wireframe. Each of the two passes also needs its switch.
  post::Post::render(graph, pipelines, {color, &motion, &frame, 1.0f, 1.0f, &surfaces},
                     api::TextureFormat::R8g8b8a8Unorm, resources);
  // The order matters: blur and wireframe are recorded ahead of the post pass, which stays last.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Motion blur pass", "Wireframe pass", "post pass"}));
  const rg::PassRecord& pass = graph.passes().back();
  // Slots 7 and 8 were empty in the default frame; the display adjustment and the surface ids are
  // what this frame adds.
  EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(pass.bindings[7]));
  EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(pass.bindings[8]));
}

TEST(ColorManagement, TransformsAreUploadedPerSpaceAndRetiredAfterEightUpdates) {
  ColorDevice device;
  ColorManagement colors(device);
  EXPECT_FALSE(colors.lmt());
  capture_logs().clear();
  colors.update(device, DisplayColorSpace::Srgb);
  // A second update for the same space uploads nothing and logs nothing, hence one buffer and one
  // record below. It still advances the frame number, now 2.
  colors.update(device, DisplayColorSpace::Srgb);
  EXPECT_EQ(device.created_buffers, std::vector<std::string>{"Aces output transform - ACEScg to Srgb"});
  const auto records = capture_logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Uploading color space transforms for Srgb");

  // A weak pointer watches the buffer without keeping it alive, so `expired()` tells when the last
  // owner let go.
  const std::weak_ptr<api::Buffer> srgb = colors.transforms();
  colors.update(device, DisplayColorSpace::Hdr10);  // frame number 2 -> 3
  const std::weak_ptr<api::Buffer> hdr = colors.transforms();
  colors.update(device, DisplayColorSpace::Srgb);  // 3 -> 4
  // Going back to sRGB uploads a third buffer, although the first sRGB one is still waiting among
  // the retired.
  EXPECT_EQ(device.created_buffers.size(), 3u);
  EXPECT_EQ(colors.retired_count(), 2u);
  // The sRGB buffer retired at 2 goes with the update that reaches 11, the HDR10 one at 12.
  while (colors.frame_number() < 10) colors.update(device, DisplayColorSpace::Srgb);
  // The frame number is 10 here. The first sRGB buffer was replaced by the update from 2 to 3 and
  // has seen seven more since, 4 to 10; the eighth, reaching 11, releases it.
  EXPECT_FALSE(srgb.expired());
  colors.update(device, DisplayColorSpace::Srgb);
  EXPECT_TRUE(srgb.expired());
  // The HDR10 buffer was replaced one update later, so it outlives the sRGB one by exactly one
  // update.
  EXPECT_FALSE(hdr.expired());
  colors.update(device, DisplayColorSpace::Srgb);
  EXPECT_TRUE(hdr.expired());
  EXPECT_EQ(colors.retired_count(), 0u);
}

TEST(ColorManagement, DisplayAdjustmentBufferOnlyWhenChangedForAPqOutput) {
  ColorDevice device;
  ColorManagement colors(device);
  // An HDR10 output gets no buffer for 0 and 1000, the unchanged values. NaN compares unequal to
  // everything, itself included, so a NaN minimum counts as a change even with the maximum at
  // 1000.
  const struct {
    DisplayColorSpace space;
    std::array<float, 2> values;
    bool buffer;
  } cases[] = {
      {DisplayColorSpace::Hdr10, {0.0f, 1000.0f}, false},
      {DisplayColorSpace::Hdr10, {0.0f, 600.0f}, true},
      {DisplayColorSpace::Hdr10, {std::numeric_limits<float>::quiet_NaN(), 1000.0f}, true},
      // An SDR output is never clamped to the display's luminances.
      {DisplayColorSpace::Srgb, {0.0f, 600.0f}, false},
      {DisplayColorSpace::DisplayP3, {0.0f, 600.0f}, false},
  };
  for (const auto& c : cases) {
    // One `ColorManagement` serves all rows, so the space is switched on each pass, while every
    // row records into a graph of its own.
    colors.update(device, c.space);
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    colors.display_adjustment = c.values;
    EXPECT_EQ(colors.display_adjustment_buffer(graph).display_adjustment.has_value(), c.buffer)
        << debug_name(c.space) << " " << c.values[1];
  }
}

TEST(ColorManagement, TheLookIsReadOnceAtCreation) {
  ColorDevice device;
  color_management::kLmt.set(tavik_color_space_api::LmtVariant::Arri);
  ColorManagement colors(device);
  // Emptied right after construction: if the look were read later, the checks below would find
  // none. It also leaves the global toggle clear for other tests.
  color_management::kLmt.set(std::nullopt);
  EXPECT_TRUE(colors.lmt());
  // The look's buffer and its two textures are made by the constructor. No output transform is
  // listed yet, because no update has run.
  EXPECT_EQ(device.created_buffers, std::vector<std::string>{"Aces LMT - Arri"});
  EXPECT_EQ(device.created_textures, (std::vector<std::string>{"Aces LMT - Arri - LutOp 1 - LutIndex 0",
                                                               "Aces LMT - Arri - LutOp 3 - LutIndex 0"}));
  colors.update(device, DisplayColorSpace::Srgb);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  EXPECT_TRUE(colors.display_adjustment_buffer(graph).lmt.has_value());
}

// The grading state rides on the colour management's update: a streamed cube
// named by the toggle reaches the frame's resources once it has loaded.
TEST(ColorManagement, TheNamedGradingCubeReachesTheFramesResources) {
  namespace cas = tavik_content_addressable_storage;
  namespace toc = tavik_table_of_contents;
  // Shared ownership is needed here because the load settings also hold the device.
  auto device = std::make_shared<ColorDevice>();
  auto database = std::make_shared<tavik_asset_streamer::AssetDatabase>();
  // The cube type is registered before its store is fetched from the database and before a load
  // can deliver one.
  database->register_type<tavik_color_grading_streamer::ColorCube>();
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  // A cube with edge 2 has 2 × 2 × 2 = 8 entries, which is why the vector holds eight colours.
  const auto cid = content->put(cas::Plain{{},
                                           cas::ObjectData{tavik_color_grading_streamer::write_color_cube_asset(
                                               {"look", 2, std::vector<std::array<float, 4>>(8)})}});
  ASSERT_TRUE(cid.has_value());
  // The table ties the name "look" to the stored content's id. The toggle below must use the same
  // name, or the lookup finds nothing.
  const toc::TableOfContent table(toc::Bytes(toc::kTableOfContentVersion.begin(), toc::kTableOfContentVersion.end()),
                                  {{std::string(toc::kSections[5].key), {{"look", cas::VersionedCid{{*cid}}}}}});
  // No worker thread listens on this channel; the loop below takes the jobs and runs them itself,
  // which keeps the loading deterministic.
  auto jobs = tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
  tavik_asset_streamer::LoadSettings loads;
  loads.resources = device;
  tavik_asset_streamer::StreamingContext requests{
      jobs.sender, database, content, std::nullopt, tavik_asset_streamer::LoadGroup::create(), loads};
  auto& cubes = tavik_color_grading::ColorCubeStore::get(*database);
  ColorManagement colors(*device);
  tavik_color_grading::kColorCube.set(std::string("look"));
  // The order inside a round matters: the colour update may queue loads, the inner loop runs until
  // the queue is empty, and the database update then takes in what was loaded. The second round
  // lets the colour update see the outcome of the first.
  for (int frame = 0; frame < 2; ++frame) {
    colors.update(*device, DisplayColorSpace::Srgb, {&table, &requests, &cubes});
    while (auto job = jobs.receiver.try_recv()) (*job)();
    database->update();
  }
  // Clearing the name before the resources are read shows that they come from the state of the
  // last update, not from the toggle. It also keeps the name from reaching other tests.
  tavik_color_grading::kColorCube.set(std::nullopt);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device)};
  const auto resources = colors.display_adjustment_buffer(graph, &cubes);
  ASSERT_TRUE(resources.grading.has_value());
  // The size is the edge length, 2, and not the eight entries.
  EXPECT_EQ(resources.grading->size, 2u);
  // The same colour state is asked again without a cube store: the name is still resolved, but
  // there is nowhere to fetch the texture from, so grading is absent.
  rg::RenderGraph without_store{rg::RenderGraphPersistentStore(*device)};
  EXPECT_FALSE(colors.display_adjustment_buffer(without_store).grading.has_value()) << "no store, no cube";
}

}  // namespace
}  // namespace tavik_post
