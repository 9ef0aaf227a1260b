// The frame's debug composer: the entry list and how a selection survives
// between frames, and the pass `compose` adds for each mode.
#include "tavik_debug_composer/debug_composer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>

#include <cstring>

#include "tavik_debug_composer/testing/pass_constants.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_debug_composer {
namespace {

namespace fakes = tavik_render_graph::testing;
using rg::backend::TextureFormat;

// The source of pipelines that compose asks by name. Since compose is called repeatedly on one
// fixture, `requested.back()` is the name asked for last.
struct ComposerNamedPipelines {
  std::shared_ptr<rg::backend::Pipeline> get_pipeline(std::string_view name) {
    requested.emplace_back(name);
    return std::make_shared<fakes::TestPipeline>(std::string(name));
  }
  std::vector<std::string> requested;
};

// Restores the toggle after a test changed it.
struct AllowAllFormats {
  explicit AllowAllFormats(bool value) { kAllowAllFormats.set(value); }
  // Writes false rather than the value found at construction, so the tests rely on false being the
  // state of the toggle outside such a scope.
  ~AllowAllFormats() { kAllowAllFormats.set(false); }
};

// Counts the warnings logged under kLogTarget whose text equals `message` in full. Calling
// capture_logs again does not empty the capture, so this sees everything logged since SetUp.
std::size_t warnings_with(std::string_view message) {
  std::size_t count = 0;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn && record.target == kLogTarget &&
        record.message == message) {
      ++count;
    }
  }
  return count;
}

class DebugComposerTest : public ::testing::Test {
 protected:
  // Without this, warnings from earlier tests would be counted by warnings_with.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }

  // Makes a 2D texture that can only be sampled. The format is a parameter because both the entry
  // list and the format of the composed output depend on it.
  rg::RenderGraphTexture texture(std::string name, std::uint32_t width, std::uint32_t height,
                                 TextureFormat format = TextureFormat::R8g8b8a8Unorm) {
    return graph.create_texture(std::move(name), rg::TextureDesc::create(rg::TextureDimension::d2(width, height),
                                                                         format, rg::backend::TextureUsage::SAMPLED));
  }

  fakes::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  ComposerNamedPipelines pipelines;
};

// The list starts with "Main Output" at index 0, and the given textures follow in their order from
// index 1. An index in the list is therefore one higher than the index in `textures`.
TEST_F(DebugComposerTest, EntriesLabelTexturesWithTheirSizeAndDisableUnreadableFormats) {
  rg::RenderGraphTexture colour = texture("Lit", 1920, 1080, TextureFormat::R16g16b16a16Sfloat);
  rg::RenderGraphTexture ids = texture("Ids", 8, 4, TextureFormat::R32Uint);
  const std::array<const rg::RenderGraphTexture*, 2> textures{&colour, &ids};
  // Builds the list anew on each call, so the second call, made after the toggle has changed, sees
  // the new setting.
  const auto labels_and_flags = [&] {
    std::vector<std::pair<std::string, bool>> out;
    for (const DebugTextureEntry& entry : debug_texture_entries(textures))
      out.emplace_back(entry.label, entry.disabled);
    return out;
  };
  EXPECT_THAT(labels_and_flags(), ::testing::ElementsAre(::testing::Pair("Main Output", false),
                                                         ::testing::Pair("Lit - W: 1920 H: 1080", false),
                                                         ::testing::Pair("Ids - W: 8 H: 4", true)));
  // Holds the toggle on until the end of the test. Entry 2 is "Ids", the integer texture that was
  // disabled a moment ago.
  const AllowAllFormats allow(true);
  EXPECT_FALSE(labels_and_flags()[2].second) << "the toggle makes integer formats selectable";
  // Even with no textures there is one entry to fall back on.
  EXPECT_EQ(debug_texture_entries({}).size(), 1u);
}

// The table pins cases that can't be guessed from the kind of format: R10g10b10a2Unorm is refused
// although the other Unorm formats listed are accepted, and Etc1S is refused while Bc7RgbaSrgb is
// accepted. The integer formats listed are all refused.
TEST_F(DebugComposerTest, ReadableFormatsAreTheMaskedVariants) {
  const std::pair<TextureFormat, bool> cases[] = {
      {TextureFormat::R8Unorm, true},
      {TextureFormat::R8Uint, false},
      {TextureFormat::R8g8b8a8Unorm, true},
      {TextureFormat::R10g10b10a2Unorm, false},
      {TextureFormat::R16Uint, false},
      {TextureFormat::R32Sint, false},
      {TextureFormat::D32Float, true},
      {TextureFormat::R16g16b16a16Sfloat, true},
      {TextureFormat::R32g32b32a32Uint, false},
      {TextureFormat::R11g11b10Ufloat, true},
      {TextureFormat::must_query_support(rg::backend::MustQuerySupportFormat::R32Sfloat), true},
      {TextureFormat::super_compressed(rg::backend::SuperCompressedFormat::Etc1S), false},
      {TextureFormat::compressed(rg::backend::CompressedFormat::Bc7RgbaSrgb), true},
  };
  for (const auto& [format, readable] : cases) EXPECT_EQ(is_readable_format(format), readable) << format.name();
}

// The stored label is what identifies a selection; update_selection works out the index from it
// again for each frame's list. The label contains the size, so a resized texture counts as a
// different one.
TEST_F(DebugComposerTest, SelectionFollowsItsLabelAndFallsBackOnceWhenTheSizeChanges) {
  DebugComposer composer;
  rg::RenderGraphTexture a = texture("Lit", 64, 32);
  rg::RenderGraphTexture twin = texture("Lit", 64, 32);
  rg::RenderGraphTexture b = texture("Depth", 64, 32, TextureFormat::D32Float);
  // The vector holds plain pointers, so the textures must outlive it. This order gives the entries
  // Main Output, Depth, Lit, Lit at indices 0 to 3.
  std::vector<const rg::RenderGraphTexture*> frame{&b, &a, &twin};
  composer.update_selection(frame);
  EXPECT_EQ(composer.texture_indices, (std::array<std::size_t, 2>{0, 0})) << "both start on the main output";

  // Setting the names stands for a choice made in the window. The next update turns them into
  // indices: the first "Lit" is entry 2 and "Depth" is entry 1.
  composer.texture_names = {"Lit - W: 64 H: 32", "Depth - W: 64 H: 32"};
  composer.update_selection(frame);
  EXPECT_EQ(composer.texture_indices, (std::array<std::size_t, 2>{2, 1})) << "two equal labels: the first wins";
  // In the new order "Lit" is entry 1 and "Depth" is entry 2, so both indices change while the
  // labels stay as they were.
  frame = {&a, &b};
  composer.update_selection(frame);
  EXPECT_EQ(composer.texture_indices, (std::array<std::size_t, 2>{1, 2})) << "the label, not the index, is kept";

  // The render resolution changes: the labels no longer match.
  rg::RenderGraphTexture resized = texture("Lit", 128, 64);
  frame = {&resized, &b};
  // The first call doesn't find the old label, warns and stores "Main Output" in its place. The
  // second call finds that label, so the warning is logged once and not again in each later frame.
  composer.update_selection(frame);
  composer.update_selection(frame);
  EXPECT_EQ(warnings_with("Texture `Lit - W: 64 H: 32` not found, defaulting to the 0th texture."), 1u);
  EXPECT_EQ(composer.texture_names[kSlotA], "Main Output");
  EXPECT_EQ(composer.texture_indices[kSlotA], 0u);
  // The slots fall back independently: slot B still matches its label and keeps it.
  EXPECT_EQ(composer.texture_names[kSlotB], "Depth - W: 64 H: 32");
}

// Being disabled only stops an entry from being picked in the window. The lookup by label ignores
// the flag, so a stored selection survives without a warning.
TEST_F(DebugComposerTest, ADisabledEntryThatIsStoredStaysSelected) {
  rg::RenderGraphTexture ids = texture("Ids", 8, 8, TextureFormat::R32Uint);
  const std::array<const rg::RenderGraphTexture*, 1> frame{&ids};
  DebugComposer composer;
  composer.texture_names[kSlotA] = "Ids - W: 8 H: 8";
  composer.update_selection(frame);
  EXPECT_EQ(composer.texture_indices[kSlotA], 1u);
  EXPECT_EQ(warnings_with("Texture `Ids - W: 8 H: 8` not found, defaulting to the 0th texture."), 0u);
}

namespace composer_testing = tavik_debug_composer::testing;

// Gives the constants of a pass as 32-bit words, so that records of different layouts can be
// compared with plain lists. A float appears as its bit pattern.
std::vector<std::uint32_t> words_of(const rg::RenderGraph& graph, const rg::PassRecord& pass) {
  const std::vector<std::byte> bytes = composer_testing::constant_bytes(graph, pass);
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

TEST_F(DebugComposerTest, MainOutputIsHandedBackUntouched) {
  DebugComposer composer;
  rg::RenderGraphTexture main = texture("main", 16, 16);
  // Read before the call, because compose takes the texture by move and `main` must not be used
  // afterwards.
  const std::uint32_t index = main.handle.index();
  const rg::RenderGraphTexture shown = compose(graph, composer, pipelines, std::move(main), {});
  EXPECT_EQ(shown.handle.index(), index);
  EXPECT_TRUE(graph.passes().empty());
}

// The texture indices keep their default of 0, so slot A stands for the main output and the list
// of textures can be empty.
TEST_F(DebugComposerTest, ViewingTheMainOutputCopiesItIntoAnOutputOfItsSizeAndFormat) {
  DebugComposer composer;
  composer.mode = DebugComposeMode::ViewTexture;
  // Only the flag of slot A is set. It shows up as the value 2 in the third constant word checked
  // below.
  composer.decode_normal = {true, false};
  rg::RenderGraphTexture main = texture("main", 1921, 8, TextureFormat::B8g8r8a8Unorm);
  const rg::RenderGraphHandle main_handle = main.handle.current();
  const rg::RenderGraphTexture shown = compose(graph, composer, pipelines, std::move(main), {});
  ASSERT_EQ(graph.passes().size(), 1u);
  const rg::PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), "Debug Copy");
  EXPECT_THAT(pipelines.requested, ::testing::ElementsAre("compute-copy-texture"));
  EXPECT_EQ(words_of(graph, pass), (std::vector<std::uint32_t>{1921, 8, 2})) << "bit 1: decode normals";
  EXPECT_EQ(composer_testing::input_reads(graph, pass), (std::vector<rg::RenderGraphHandle>{main_handle}));
  ASSERT_EQ(pass.writes.size(), 1u);
  // Only the index is compared: a write is recorded with the version it consumes, while the
  // returned texture stands for the version after it.
  EXPECT_EQ(pass.writes[0].index, shown.handle.index());
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  // 1921 / 8 leaves a remainder of 1, so the width needs 241 groups where 1920 would need 240. The
  // height of 8 fits in one.
  EXPECT_EQ(std::tuple(dispatch.x, dispatch.y, dispatch.z), std::tuple(241u, 1u, 1u));
  EXPECT_EQ(std::tuple(shown.desc.width, shown.desc.height), std::tuple(1921u, 8u));
  // The format differs from the default of texture(), so this shows that it was taken from the
  // main output.
  EXPECT_EQ(shown.desc.format, TextureFormat::B8g8r8a8Unorm);
  EXPECT_EQ(static_cast<std::uint32_t>(shown.desc.usage), 19u);
  EXPECT_EQ(shown.name.view(), "Debug Compose Output");
}

// One set of settings is used for three modes, and each mode must write just the ones its shader
// reads. All records begin with the output size, the size of A and the size of B.
TEST_F(DebugComposerTest, TwoTextureModesTakeTheLargerSizeAndWriteTheirRecords) {
  rg::RenderGraphTexture big = texture("big", 1920, 1080, TextureFormat::R16g16b16a16Sfloat);
  rg::RenderGraphTexture small = texture("small", 960, 540);
  const std::array<const rg::RenderGraphTexture*, 2> textures{&big, &small};
  DebugComposer composer;
  // Index 0 is the main output, so 1 and 2 mean textures[0] and textures[1].
  composer.texture_indices = {1, 2};
  composer.compare_split = 0.25f;
  composer.opacity_multiplier = 0.75f;
  composer.decode_normal = {false, true};
  composer.horizontal_split = true;
  composer.diff_mode = DiffMode::BMinusA;
  // The expected records are lists of integers, so the floats are given by their bits.
  const std::uint32_t quarter = std::bit_cast<std::uint32_t>(0.25f);
  const std::uint32_t three_quarters = std::bit_cast<std::uint32_t>(0.75f);
  struct Case {
    DebugComposeMode mode;
    const char* pass;
    const char* pipeline;
    // The words after the six sizes depend on the mode. Overlay has the opacity and then the
    // decode flags 0 and 1 for A and B; diff has the same two flags and then 2 for BMinusA.
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {DebugComposeMode::CompareTextures,
       "Debug Compare",
       "debug-compare",
       {1920, 1080, 1920, 1080, 960, 540, quarter, 1, 0, 0, 1}},
      {DebugComposeMode::OverlayTexture,
       "Debug Overlay",
       "debug-overlay",
       {1920, 1080, 1920, 1080, 960, 540, three_quarters, 0, 1}},
      {DebugComposeMode::DiffTextures, "Diff Textures", "debug-diff", {1920, 1080, 1920, 1080, 960, 540, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    composer.mode = c.mode;
    // Made anew for each case because compose consumes it. Its 640 by 360 appears in no expected
    // value, which shows that the output size comes from A and B alone.
    rg::RenderGraphTexture main = texture("main", 640, 360);
    const rg::RenderGraphTexture shown = compose(graph, composer, pipelines, std::move(main), textures);
    const rg::PassRecord& pass = graph.passes().back();
    EXPECT_EQ(pass.name.view(), c.pass);
    EXPECT_EQ(pipelines.requested.back(), c.pipeline);
    EXPECT_EQ(words_of(graph, pass), c.words);
    EXPECT_EQ(composer_testing::input_reads(graph, pass),
              (std::vector<rg::RenderGraphHandle>{big.handle.current(), small.handle.current()}));
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
    EXPECT_EQ(std::tuple(dispatch.x, dispatch.y, dispatch.z), std::tuple(240u, 135u, 1u));
    EXPECT_EQ(shown.desc.format, TextureFormat::R8g8b8a8Unorm) << "the main output's format, not A's";
  }
}

// Slot B holds a larger texture throughout. These modes must neither read it nor let it enlarge
// the output.
TEST_F(DebugComposerTest, OneTextureModesTakeTheSizeOfA) {
  rg::RenderGraphTexture a = texture("a", 8, 9);
  rg::RenderGraphTexture larger = texture("b", 64, 64);
  const std::array<const rg::RenderGraphTexture*, 2> textures{&a, &larger};
  DebugComposer composer;
  composer.texture_indices = {1, 2};
  for (DebugComposeMode mode : {DebugComposeMode::ViewTexture, DebugComposeMode::InspectNanInfNeg}) {
    composer.mode = mode;
    rg::RenderGraphTexture main = texture("main", 32, 32);
    const rg::RenderGraphTexture shown = compose(graph, composer, pipelines, std::move(main), textures);
    EXPECT_EQ(std::tuple(shown.desc.width, shown.desc.height), std::tuple(8u, 9u));
    const rg::PassRecord& pass = graph.passes().back();
    EXPECT_EQ(composer_testing::input_reads(graph, pass), (std::vector<rg::RenderGraphHandle>{a.handle.current()}));
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
    // A is 8 by 9, so one group covers the width and the ninth row needs a second group.
    EXPECT_EQ(std::tuple(dispatch.x, dispatch.y), std::tuple(1u, 2u));
  }
  // InspectNanInfNeg comes last in the loop, so the last pass belongs to it. Its constants are
  // only the size of A.
  const rg::PassRecord& inspect = graph.passes().back();
  EXPECT_EQ(inspect.name.view(), "Debug Nan Inf Neg Inspection");
  EXPECT_EQ(words_of(graph, inspect), (std::vector<std::uint32_t>{8, 9}));
}

// With one texture the valid indices are 0 for the main output and 1 for a. The test skips
// update_selection, which would have set the indices from the labels, so compose meets index 2 and
// stops the process.
TEST_F(DebugComposerTest, AnIndexPastTheSequenceStops) {
  DebugComposer composer;
  composer.mode = DebugComposeMode::ViewTexture;
  composer.texture_indices = {2, 0};
  rg::RenderGraphTexture a = texture("a", 8, 8);
  const std::array<const rg::RenderGraphTexture*, 1> textures{&a};
  EXPECT_DEATH(compose(graph, composer, pipelines, texture("main", 8, 8), textures), "index out of bounds");
}

}  // namespace
}  // namespace tavik_debug_composer
