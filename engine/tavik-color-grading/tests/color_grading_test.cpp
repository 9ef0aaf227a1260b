// The grading cube's selection over a real asset streamer (loads run by hand,
// textures made by a recording device): the toggle's name is looked up in the
// table of contents each frame, the cube is held while named and released on
// the first frame without it, and a name the table does not list leaves the
// frame ungraded with one warning per name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tavik_color_grading/color_grading.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_color_grading {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace rg = tavik_render_graph;
namespace toc = tavik_table_of_contents;
using tavik_color_grading_streamer::ColorCube;
using tavik_color_grading_streamer::ColorCubeAsset;

// Runs the streamer without threads: requests leave jobs on a channel, and nothing loads until
// `frame` takes them off. The content store holds one cube, "autumn" of edge 3, which the table
// lists.
class ColorGradingStreaming : public ::testing::Test {
 protected:
  ColorGradingStreaming() {
    database->register_type<ColorCube>();
    // The captured log and the toggle are shared between tests, so both are reset here; the
    // destructor resets the toggle again for whatever runs next.
    tavik_foundation::testing::capture_logs().clear();
    kColorCube.set(std::nullopt);
    // 27 texels for 3^3; any other count would make the load fail.
    const ColorCubeAsset cube{"autumn", 3, std::vector<std::array<float, 4>>(27, {0.5f, 0.25f, 0.125f, 1.0f})};
    auto cid =
        content->put(cas::Plain{{}, cas::ObjectData{tavik_color_grading_streamer::write_color_cube_asset(cube)}});
    EXPECT_TRUE(cid.has_value());
    // The section picked by index has to be the one `update` searches for colour cubes, otherwise
    // "autumn" would count as unlisted.
    table = toc::TableOfContent(toc::Bytes(toc::kTableOfContentVersion.begin(), toc::kTableOfContentVersion.end()),
                                {{std::string(toc::kSections[5].key), {{"autumn", cas::VersionedCid{{*cid}}}}}});
  }
  ~ColorGradingStreaming() override { kColorCube.set(std::nullopt); }

  // One frame: the update, then the streaming threads' jobs and the store's installation.
  void frame() {
    // The update comes before the jobs, so a cube requested in one frame is loaded at the end of
    // that frame and its size is seen by the next frame's update.
    grading.update({&table, &requests, &cubes()});
    while (auto job = jobs.receiver.try_recv()) (*job)();
    database->update();
  }
  ColorCubeStore& cubes() { return ColorCubeStore::get(*database); }
  // Sets only `resources`, which `ColorCube::load` insists on.
  tavik_asset_streamer::LoadSettings settings() const {
    tavik_asset_streamer::LoadSettings loads;
    loads.resources = device;
    return loads;
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    // Filters by level and target so that messages of other modules do not upset the exact
    // comparisons.
    for (const auto& r : tavik_foundation::testing::capture_logs().records()) {
      if (r.level == tavik_foundation::log::Level::Warn && r.target == kLogTarget) out.push_back(r.message);
    }
    return out;
  }

  std::shared_ptr<rg::testing::TestDevice> device = std::make_shared<rg::testing::TestDevice>();
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
  // Must stay below `device`, `content`, `database` and `jobs`: members are initialised in
  // declaration order, and this one takes the last three directly and the device through
  // `settings()`.
  tavik_asset_streamer::StreamingContext requests{
      jobs.sender, database, content, std::nullopt, tavik_asset_streamer::LoadGroup::create(), settings()};
  toc::TableOfContent table;
  ColorGrading grading;
};

TEST_F(ColorGradingStreaming, NoNameRequestsNothing) {
  frame();
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device)};
  EXPECT_FALSE(grading.holds_request());
  EXPECT_FALSE(grading.cube_texture(graph, cubes()).has_value());
  // No texture was created, so nothing was loaded behind the missing name.
  EXPECT_TRUE(device->created_textures.empty());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ColorGradingStreaming, ANamedCubeIsHeldUntilTheNameIsCleared) {
  kColorCube.set(std::string("autumn"));
  frame();
  EXPECT_TRUE(grading.holds_request());
  EXPECT_EQ(grading.size(), 0u) << "the size is taken once the cube has loaded";
  frame();
  EXPECT_EQ(grading.size(), 3u);
  // `update` requested the cube in both frames, yet one texture was made: a repeated request does
  // not load it again.
  EXPECT_EQ(device->created_textures, std::vector<std::string>{"autumn"});
  {
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device)};
    const auto cube = grading.cube_texture(graph, cubes());
    ASSERT_TRUE(cube.has_value());
    EXPECT_EQ(cube->size, 3u);
    EXPECT_EQ(cube->texture.desc.depth, 3u);
  }
  kColorCube.set(std::nullopt);
  // A single frame is enough to release the cube, since a missing name makes `update` drop request
  // and size at once.
  frame();
  EXPECT_FALSE(grading.holds_request());
  EXPECT_EQ(grading.size(), 0u);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device)};
  EXPECT_FALSE(grading.cube_texture(graph, cubes()).has_value());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ColorGradingStreaming, AnUnlistedNameLeavesFramesUngradedWithOneWarningPerName) {
  kColorCube.set(std::string("autumn"));
  frame();
  // The first frame requests and loads, the second picks up the size, so the test starts from a
  // cube in use.
  frame();
  ASSERT_EQ(grading.size(), 3u);
  kColorCube.set(std::string("winter"));
  // Three frames with the same missing name, to show that the warning is not repeated per frame.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(grading.holds_request()) << "the cube named before is released";
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device)};
  EXPECT_FALSE(grading.cube_texture(graph, cubes()).has_value());
  EXPECT_EQ(warnings(), std::vector<std::string>{"Format can't find ColorCube winter"});
  kColorCube.set(std::string("spring"));
  frame();
  // A listed name in between clears the remembered one, so the second "winter" counts as new.
  kColorCube.set(std::string("autumn"));
  frame();
  EXPECT_TRUE(grading.holds_request());
  kColorCube.set(std::string("winter"));
  frame();
  // Traced: "winter" warns once over three frames, "spring" differs from it and warns, "autumn" is
  // found and stays silent, "winter" warns once more.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"Format can't find ColorCube winter", "Format can't find ColorCube spring",
                                      "Format can't find ColorCube winter"}));
}

// Pins the toggle's identifier, its value type as text and its default of null, so a change to any
// of them is noticed here.
TEST(GradingToggle, IsRegisteredAsOptionalTextWithoutAName) {
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"7d0c99a533ae1956", "std::optional<std::string>", "null"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// Both passes must end up with two bindings; a different count without a cube would shift whatever
// is bound after them.
TEST(GradingCube, BindsTheCubeAndItsEdgeOrTwoEmptySlots) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_render_backend_api::TextureCreateDesc desc;
  desc.texture_type = tavik_render_backend_api::TextureType::Type3d;
  desc.width = desc.height = desc.depth = 4;
  const GradingCube cube{graph.import_texture(device.create_texture("cube", desc)), 4};
  // `custom` finishes the builder and adds the pass to the graph, so the passes can be inspected
  // below in the order they were built.
  GradingCube::bind(rg::PassBuilder(graph, "graded"), &cube).custom({});
  GradingCube::bind(rg::PassBuilder(graph, "ungraded"), nullptr).custom({});
  ASSERT_EQ(graph.passes().size(), 2u);
  const auto& graded = graph.passes()[0].bindings;
  ASSERT_EQ(graded.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(graded[0]));
  // Asks only that the edge's slot is filled, not which kind of binding fills it.
  EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(graded[1]));
  const auto& ungraded = graph.passes()[1].bindings;
  ASSERT_EQ(ungraded.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(ungraded[0]));
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(ungraded[1]));
}

}  // namespace
}  // namespace tavik_color_grading
