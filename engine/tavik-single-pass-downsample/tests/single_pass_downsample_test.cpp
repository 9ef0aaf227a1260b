// The downsampler's group and counter arithmetic, its format classes, and what
// it declares in a recording graph: the clear and dispatch passes with their
// bindings and constants, the refused textures and the size warning. The
// reductions themselves are checked on the GPU in tests/gpu.
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_single_pass_downsample {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Format = api::TextureFormat;

// The expected values follow two roundings. Groups are the extent over 32 rounded up, while
// counters start from level 1, whose extent is halved rounding down and then split into 16-texel
// tiles rounding up. For 257x131 that gives 9x5 groups, then level 1 is 128x65, so 8x5 tiles, and
// the tile grid halves rounding up through 4x3 and 2x2 to 1x1. The sum is 40 + 12 + 4 + 1 = 57
// counters.
TEST(SpdDispatchPlan, GroupsCoverLevelZeroAndCountersEveryTileDownToOne) {
  const struct {
    std::uint32_t width, height;
    // In order: groups in x, groups in y, the counter total, and the number of halvings that bring
    // the level-1 tile grid down to one tile. An extent that starts with a single tile has one
    // counter and 0 halvings.
    SpdDispatch expected;
  } cases[] = {
      {16, 16, {1, 1, 1, 0}},
      {33, 33, {2, 2, 1, 0}},
      {1920, 1080, {60, 34, 2742, 6}},
      {1, 1, {1, 1, 1, 0}},
      {64, 64, {2, 2, 4 + 1, 1}},
      // The third column of groups covers one texel that no level-1 texel reads.
      {65, 64, {3, 2, 4 + 1, 1}},
      {66, 64, {3, 2, 6 + 2 + 1, 2}},
      // The shorter side stays one tile while the longer keeps halving.
      {1024, 1, {32, 1, 32 + 16 + 8 + 4 + 2 + 1, 5}},
      {257, 131, {9, 5, 8 * 5 + 4 * 3 + 2 * 2 + 1, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_spd(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
  // A counter takes four bytes: 2742 * 4 = 10968. The single-tile case below still needs one
  // counter, so its buffer is 4 bytes and not empty.
  EXPECT_EQ(plan_spd(1920, 1080).counter_buffer_size_in_bytes(), 10968u);
  EXPECT_EQ(plan_spd(16, 16).counter_buffer_size_in_bytes(), 4u);
}

// Float and normalized components count as type 0, unsigned integers as 1 and signed integers as
// 2, so R16g16b16a16Uint is 3 + 4 * 1 = 7 and R32Sint is 0 + 4 * 2 = 8. The formula holds just for
// formats that have a class: B8g8r8a8Unorm has four channels and R16Uint one, yet both yield
// nullopt. A depth-stencil format counts its depth channel alone.
TEST(SpdFormatClass, ChannelsMinusOnePlusFourTimesTheComponentType) {
  const auto mq = [](api::MustQuerySupportFormat f) { return Format::must_query_support(f); };
  const struct {
    Format format;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {Format::R8Unorm, 0},
      {Format::R16Sfloat, 0},
      {Format::R16Unorm, 0},
      {Format::D32Float, 0},
      {Format::D32FloatS8x24Uint, 0},
      {mq(api::MustQuerySupportFormat::R32Sfloat), 0},
      {Format::R8g8Unorm, 1},
      {Format::R16g16Snorm, 1},
      {Format::R16g16Sfloat, 1},
      {mq(api::MustQuerySupportFormat::R32g32Sfloat), 1},
      {Format::R11g11b10Ufloat, 2},
      {Format::R8g8b8a8Unorm, 3},
      {Format::R8g8b8a8UnormSrgb, 3},
      {Format::R8g8b8a8UnormUnswizzled, 3},
      {Format::R16g16b16a16Sfloat, 3},
      {mq(api::MustQuerySupportFormat::R32g32b32a32Sfloat), 3},
      {Format::R8Uint, 4},
      {Format::R32Uint, 4},
      {Format::R16g16Uint, 5},
      {Format::R32g32Uint, 5},
      {Format::R16g16b16a16Uint, 7},
      {Format::R32Sint, 8},
      {Format::B4g4r4a4Unorm, std::nullopt},
      {Format::B8g8r8a8Unorm, std::nullopt},
      {Format::R10g10b10a2Unorm, std::nullopt},
      {Format::R16Uint, std::nullopt},
      {Format::R32g32b32a32Uint, std::nullopt},
      {Format::Nv12, std::nullopt},
      {Format::compressed(api::CompressedFormat::Bc7RgbaSrgb), std::nullopt},
      {Format::super_compressed(api::SuperCompressedFormat::Uastc4x4), std::nullopt},
  };
  // Comparing the optionals keeps class 0, a valid class, apart from nullopt, which means the
  // format has none.
  for (const auto& c : cases) EXPECT_EQ(format_class(c.format), c.expected) << c.format.name();
}

// Records passes into a graph over a test device and inspects the records without executing them.
// GoogleTest builds a new fixture for each test, so pass and resource lookups by name see what
// that one test added.
class SpdRecordingTest : public ::testing::Test {
 protected:
  // Tests below count captured records exactly, none in one and a single one in another, so
  // records left by an earlier test would break them.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }

  // SAMPLED is added to whatever usage is passed, so passing None gives a texture that lacks just
  // STORAGE.
  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height, Format format,
                                 std::uint32_t mips, api::TextureUsage usage = api::TextureUsage::STORAGE) {
    return graph.create_texture(name, rg::TextureDesc::with_mips(rg::TextureDimension::d2(width, height), format,
                                                                 usage | api::TextureUsage::SAMPLED, mips));
  }
  // Returns the first pass of that name, or null. The pointer refers to the graph's own record, so
  // the tests look passes up after their last downsample call.
  const rg::PassRecord* pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return &record;
    }
    return nullptr;
  }
  // The graph labels a resource with its kind around the name.
  std::optional<std::uint32_t> resource_index(std::string_view name) const {
    // A substring match is enough because the counter buffer's name occurs in no texture name used
    // here. An empty result also serves as proof that the buffer was not created.
    for (const auto& [label, index] : graph.resource_debug_name_to_index_map()) {
      if (label.find(name) != std::string::npos) return index;
    }
    return std::nullopt;
  }
  std::size_t pass_count() const { return graph.passes().size(); }
  // The constants sit in slot MAX_MIPS, right after the mip slots, as raw bytes. They are copied
  // into a struct so that they can be compared field by field. A binding of another kind makes
  // std::get throw, which fails the test.
  static SpdConstants constants_of(const rg::PassRecord& record) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(MAX_MIPS)).bytes;
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(bytes.size(), sizeof(SpdConstants));
    SpdConstants constants;
    std::memcpy(&constants, bytes.data(), sizeof(constants));
    return constants;
  }
  static std::string pipeline_of(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return std::string(dispatch.pipeline->name());
  }

  rg::testing::TestDevice device;
  // Built from the device, so it must stay declared after it: members are initialized in
  // declaration order and destroyed in reverse.
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(SpdRecordingTest, InPlaceBindsEveryMipThenEmptySlotsConstantsAndTheClearedCounters) {
  const rg::RenderGraphTexture bloom = texture("Bloom Luminance Color", 1920, 1080, Format::R11g11b10Ufloat, 7);
  ASSERT_TRUE(SinglePassDownsample::downsample_in_place(pipelines, graph, bloom, 5, 9).has_value());

  const rg::PassRecord* clear = pass("Clear SPD atomic counter data");
  const rg::PassRecord* spd = pass("Single pass downsampler");
  ASSERT_NE(clear, nullptr);
  ASSERT_NE(spd, nullptr);
  const auto& cleared = std::get<rg::pass_kind::ClearBuffer>(clear->kind);
  EXPECT_EQ(cleared.value, 0u);
  const std::optional<std::uint32_t> counters = resource_index("SPD atomic counter data");
  ASSERT_TRUE(counters.has_value());
  // The cleared buffer must be the very one the dispatch binds, which the last slot is compared
  // with further down. Clearing another buffer would leave the shader's counters without a known
  // start value.
  EXPECT_EQ(cleared.buffer.index, *counters);

  // Fifteen mip slots, then the constants, then the counters. MAX_MIPS is 15, as the limits in the
  // last test show: 14 levels pass the check for fewer than MAX_MIPS and 15 do not.
  ASSERT_EQ(spd->bindings.size(), MAX_MIPS + 2);
  for (std::uint32_t slot = 0; slot < 7; ++slot) {
    const auto* mip = std::get_if<rg::binding::ReadWriteMip>(&spd->bindings[slot]);
    ASSERT_NE(mip, nullptr) << slot;
    EXPECT_EQ(mip->mip_level, slot);
  }
  for (std::uint32_t slot = 7; slot < MAX_MIPS; ++slot) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(spd->bindings[slot])) << slot;
  }
  // Seven mip bindings of one texture count as a single write, so the total is 2 and not 8.
  EXPECT_EQ(spd->writes.size(), 2u) << "the texture is written once, then the counters";
  const auto* counter_binding = std::get_if<rg::binding::ReadWrite>(&spd->bindings[MAX_MIPS + 1]);
  ASSERT_NE(counter_binding, nullptr);
  EXPECT_EQ(counter_binding->handle.index, *counters);
  // Width, height, mip count, multi-tile level count, the two parameters and the format class. The
  // call passes 5, 9 and the constants hold 9, 5: the parameters are stored in reverse order,
  // which two different values make visible. The last 2 is the class of R11g11b10Ufloat.
  EXPECT_EQ(constants_of(*spd), (SpdConstants{1920, 1080, 7, 6, 9, 5, 2}));
  EXPECT_EQ(pipeline_of(*spd), "spd#0");
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(spd->kind);
  EXPECT_EQ(std::tie(dispatch.x, dispatch.y, dispatch.z), std::make_tuple(60u, 34u, 1u));
}

// The source takes slot 0 as a plain read, so each chain mip is bound one slot above its own
// level: mip 0 in slot 1 and mip 1 in slot 2.
TEST_F(SpdRecordingTest, IntoReadsTheSourceFirstAndCountsItsLevelInTheMipCount) {
  const rg::RenderGraphTexture input = texture("exposure input", 640, 360, Format::R16g16b16a16Sfloat, 1);
  const rg::RenderGraphTexture chain = texture("Downsampled exposure input", 320, 180, Format::R16g16b16a16Sfloat, 2);
  ASSERT_TRUE(SinglePassDownsample::downsample_into(pipelines, graph, input, chain, 1, 2).has_value());
  const rg::PassRecord* spd = pass("Single pass downsampler");
  ASSERT_NE(spd, nullptr);
  ASSERT_EQ(spd->bindings.size(), MAX_MIPS + 2);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(spd->bindings[0]));
  EXPECT_EQ(std::get<rg::binding::ReadWriteMip>(spd->bindings[1]).mip_level, 0u);
  EXPECT_EQ(std::get<rg::binding::ReadWriteMip>(spd->bindings[2]).mip_level, 1u);
  for (std::uint32_t slot = 3; slot < MAX_MIPS; ++slot) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(spd->bindings[slot])) << slot;
  }
  // The mip count is 1 source level + 2 chain levels = 3. The multi-tile level count comes from
  // the extent alone and is not cut to the mips present: 640x360 starts with 20x12 tiles and needs
  // 5 halvings. The parameters 1, 2 are again stored as 2, 1, and 3 is the class of four float
  // channels.
  EXPECT_EQ(constants_of(*spd), (SpdConstants{640, 360, 3, plan_spd(640, 360).multi_tile_level_count, 2, 1, 3}));
  EXPECT_EQ(pipeline_of(*spd), "spd-external-mip-0#0");
  // 320x180 is exactly half of 640x360, so no size warning may appear.
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
}

// Each texture breaks one condition only: the first has storage but a single mip, the second has
// four mips but no storage. The 128x128 source is exactly twice the 64x64 chain, so size plays no
// part in that refusal.
TEST_F(SpdRecordingTest, TexturesWithoutEnoughMipsOrStorageAreRefusedBeforeAnythingIsAdded) {
  const rg::RenderGraphTexture one_mip = texture("one mip", 64, 64, Format::R16Sfloat, 1);
  const rg::RenderGraphTexture sampled_only = texture("sampled", 64, 64, Format::R16Sfloat, 4, api::TextureUsage::None);
  const rg::RenderGraphTexture source = texture("source", 128, 128, Format::R16Sfloat, 1);
  // Taken after the textures are created, so a later difference could come only from the
  // downsample calls.
  const std::size_t before = pass_count();
  EXPECT_EQ(SinglePassDownsample::downsample_in_place(pipelines, graph, one_mip, 0, 0).error(), kInPlaceError);
  EXPECT_EQ(SinglePassDownsample::downsample_in_place(pipelines, graph, sampled_only, 0, 0).error(), kInPlaceError);
  EXPECT_EQ(SinglePassDownsample::downsample_into(pipelines, graph, source, sampled_only, 0, 0).error(), kIntoError);
  EXPECT_EQ(pass_count(), before);
  // The checks must come before the counter buffer is created; otherwise a refused call would
  // leave a resource and perhaps a clear pass in the graph with no dispatch to use them.
  EXPECT_FALSE(resource_index("SPD atomic counter data").has_value());
  EXPECT_EQ(std::string(kInPlaceError),
            "Downsampling requires at least `2` mip-levels and `TextureUsage::STORAGE` flag");
  EXPECT_EQ(std::string(kIntoError),
            "Downsampling requires at least `1` mip-level and `TextureUsage::STORAGE` flag for `texture_mip_chain`.");
}

// Halving rounds down, so 1919 expects 959 and a chain 960 wide, as rounding up would give, is one
// texel off. The call still succeeds and records its dispatch.
TEST_F(SpdRecordingTest, AChainNotHalfTheSourceIsOnlyAWarning) {
  const Format r32 = Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  const rg::RenderGraphTexture source = texture("depth", 1919, 1080, r32, 1);
  const rg::RenderGraphTexture chain = texture("Depth Pyramid", 960, 540, r32, 3);
  ASSERT_TRUE(SinglePassDownsample::downsample_into(pipelines, graph, source, chain, 1, 2).has_value());
  EXPECT_NE(pass("Single pass downsampler"), nullptr);
  const auto records = tavik_foundation::testing::capture_logs().records();
  // Fatal on a mismatch, because the lines below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tavik_single_pass_downsample");
  EXPECT_EQ(records[0].message,
            "`texture_mip_chain` size (960x540) is not the correct mip size for `texture_mip0` (1919x1080). Expected "
            "a resolution of 959x540 for the `texture_mip_chain`.");
}

// Levels beyond the slots and formats without a class end the process, unlike the refusals above,
// which return an error. EXPECT_DEATH runs its statement in a child process, so the graph here is
// not changed by the calls that die.
TEST_F(SpdRecordingTest, TheLastSlotsAndUnwritableFormatsStopTheProgram) {
  const rg::RenderGraphTexture fourteen = texture("fourteen", 16384, 16384, Format::R16Sfloat, 14);
  EXPECT_TRUE(SinglePassDownsample::downsample_in_place(pipelines, graph, fourteen, 0, 0).has_value());
  // Fifteen levels are the full chain of a 16384 texture, 1 + log2(16384), yet the limit is 14,
  // which leaves the last mip slot empty.
  const rg::RenderGraphTexture fifteen = texture("fifteen", 16384, 16384, Format::R16Sfloat, 15);
  EXPECT_DEATH((void)SinglePassDownsample::downsample_in_place(pipelines, graph, fifteen, 0, 0),
               "assertion failed: texture_desc.mip_levels < MAX_MIPS");
  const rg::RenderGraphTexture source = texture("source", 16384, 16384, Format::R16Sfloat, 1);
  // The source occupies slot 0, so the chain's limit is one lower: 13 levels fill slots 1 to 13,
  // and 14 are refused.
  const rg::RenderGraphTexture thirteen = texture("thirteen", 8192, 8192, Format::R16Sfloat, 13);
  EXPECT_TRUE(SinglePassDownsample::downsample_into(pipelines, graph, source, thirteen, 0, 0).has_value());
  const rg::RenderGraphTexture chain14 = texture("chain14", 8192, 8192, Format::R16Sfloat, 14);
  EXPECT_DEATH((void)SinglePassDownsample::downsample_into(pipelines, graph, source, chain14, 0, 0),
               "assertion failed: dst_texture_desc.mip_levels < MAX_MIPS - 1");
  // Three mips and storage satisfy the other checks, so the format alone is at fault. The message
  // speaks of compressed textures, but this uncompressed format, which has no class, ends there
  // too.
  const rg::RenderGraphTexture bgra = texture("bgra", 64, 64, Format::B8g8r8a8Unorm, 3);
  EXPECT_DEATH((void)SinglePassDownsample::downsample_in_place(pipelines, graph, bgra, 0, 0),
               "Downsampling compressed textures is not supported!");
}

}  // namespace
}  // namespace tavik_single_pass_downsample
